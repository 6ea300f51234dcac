// The test kit: start the host, connect a Node client to its bridge, drive the device, read the
// journal. The page fixture: 'app-host-test-kit/playwright' (and '/playwright-test').
import type {
  DeviceAction,
  DeviceArgs,
  DeviceData,
  DeviceNotification,
  JournalEntry,
  JournalPage,
  JournalQuery,
  Plugins,
  PushMessage,
  RemoteConfigTemplate,
} from '../../web/types/index.js';
import type { Bridge } from './bridge.js';

export type * from '../../web/types/index.js';
export { Bridge, BridgeError, bridgeUrl, pluginsOf } from './bridge.js';

export interface HostOptions {
  /** The host program; default APP_HOST_BIN, else the repository's build/release/bin/app. */
  bin?: string;
  /** The folder the host serves (APP_HOST_WEB_DIR); default the host's own web/. */
  webDir?: string;
  /** The web application's configuration file (APP_HOST_CONFIG); default config.json in webDir. */
  config?: string;
  /** Page origins beside the host's own that may open the bridge, each "scheme://host:port". */
  allowedOrigins?: string[];
  /** More variables for the host; the caller's own APP_HOST_* variables are not passed on. */
  env?: Record<string, string>;
  /** Default 0: a free one. */
  port?: number;
  /** Default: a fresh random one. At least 32 characters of [0-9A-Za-z_-]. */
  token?: string;
  /**
   * The file the device is kept in (APP_HOST_STATE): name the same file in two starts to keep a
   * device across them. Default ":memory:": a throw-away device.
   */
  state?: string;
  /** The project whose REST APIs the host serves (APP_HOST_PROJECT_ID). Default "demo-app". */
  projectId?: string;
  /** Default 10000. */
  startTimeoutMs?: number;
}

/** A host program started for a test. */
export interface Host {
  /** The dev console's start URL, with the token. */
  url: string;
  /** "http://127.0.0.1:PORT". */
  origin: string;
  port: number;
  token: string;
  /** The project of the host's REST APIs. */
  projectId: string;
  /** The bridge's ws: URL (the token goes beside it, as `token`). */
  bridgeUrl: string;
  /** Settles with the exit status when the program ends. */
  exited: Promise<number | null>;
  /** What the program wrote to standard error so far. */
  stderr(): string;
  stdout(): string;
  /**
   * `target` (a path on the host, or a URL of another server such as a dev server) with the
   * token, and the host when another server serves it, in its fragment.
   */
  pageUrl(target?: string): string;
  /** Stops it with SIGTERM (SIGKILL after 5 s); resolves with the exit status. */
  stop(): Promise<number | null>;
}

export declare function startHost(options?: HostOptions): Promise<Host>;
export declare function hostBinary(explicit?: string): string;

/** Runs one device action over some connection. */
export type RunAction = (action: string, args: object) => Promise<any>;

type Runner<A extends DeviceAction> =
  {} extends DeviceArgs<A>
    ? (args?: DeviceArgs<A>) => Promise<DeviceData<A>>
    : (args: DeviceArgs<A>) => Promise<DeviceData<A>>;

/** The device actions of one group ("messaging.send" is `messaging.send(args)`). */
export type ActionGroup<G extends string> = {
  [A in DeviceAction as A extends `${G}.${infer M}` ? M : never]: Runner<A>;
};

/** A delivered notification by its id alone, such as the answer of push(). */
export type NotificationRef = DeviceNotification | { id: string };

/** The send API's answer: the message's name, and its id (the id of the notification it makes). */
export interface SentPush {
  id: string;
  /** "projects/<project>/messages/<id>". */
  name: string;
}

/** A refusal of the host's REST API. */
export declare class RestError extends Error {
  /** The HTTP status. */
  readonly status: number;
  /**
   * The messaging error code of the answer's details ("UNREGISTERED", say), else the service's
   * error status.
   */
  readonly code: string | undefined;
}

/** Sends a message with the host's send API, as a backend would. */
export declare function sendMessage(
  host: { origin: string; token: string; projectId: string },
  message: object,
  options?: { validateOnly?: boolean },
): Promise<SentPush>;

/** The host's notices of the app's lifecycle as one connection hears them. */
export declare class AppLifecycle {
  /** As the last notice said; "running" before any. */
  readonly state: string;
  note(state: string): void;
  count(state: 'running' | 'terminated'): number;
  waitFor(state: 'running' | 'terminated', after: number, timeoutMs: number): Promise<void>;
}

export interface DeviceLinks {
  /** The host's send API, which push() uses. */
  send?: (message: object) => Promise<SentPush>;
  /** The connection's lifecycle notices, which the lifecycle steps wait for. */
  lifecycle?: AppLifecycle;
}

export declare class Device {
  constructor(run: RunAction, links?: DeviceLinks);
  readonly app: ActionGroup<'app'>;
  readonly analytics: ActionGroup<'analytics'>;
  readonly messaging: ActionGroup<'messaging'>;
  readonly notifications: ActionGroup<'notifications'>;
  readonly remoteConfig: ActionGroup<'remoteConfig'>;
  readonly device: ActionGroup<'device'>;
  readonly journal: ActionGroup<'journal'>;
  readonly host: ActionGroup<'host'>;
  run<A extends DeviceAction>(action: A, args?: DeviceArgs<A>): Promise<DeviceData<A>>;
  /**
   * Through the host's send API, as a backend would; a message with no address goes to this
   * device's current token.
   */
  push(message: PushMessage & { condition?: string }): Promise<SentPush>;
  /** In the foreground; resolves with the presentation flags. */
  present(notification: DeviceNotification): Promise<number>;
  tap(notification: NotificationRef): Promise<{ handled: boolean }>;
  dismiss(notification: NotificationRef): Promise<{ handled: boolean }>;
  reply(
    notification: NotificationRef,
    text: string,
    options?: { action?: string },
  ): Promise<{ handled: boolean }>;
  presetPermission(granted: boolean, options?: { error?: string }): Promise<void>;
  promptForPermission(): Promise<void>;
  /** Waits until the app asks, then answers; resolves with the number of requests answered. */
  answerPermission(granted: boolean, options?: { timeoutMs?: number }): Promise<number>;
  /** Resolves with the changed keys. */
  publishTemplate(template: RemoteConfigTemplate | Record<string, string>): Promise<string[]>;
  serveTemplate(template: RemoteConfigTemplate | Record<string, string>): Promise<void>;
  setDefaults(values: Record<string, string>): Promise<void>;
  openUrl(url: string, options?: object): Promise<boolean>;
  background(): Promise<void>;
  foreground(): Promise<void>;
  /** Resolves once the host says the app has gone. */
  terminate(): Promise<void>;
  /** Resolves once the app runs again and the connection has registered its listeners anew. */
  launch(options?: { url?: string }): Promise<void>;
  /** Forgets what the app and the phone kept for it; the app stays stopped until launch(). */
  reinstall(): Promise<void>;
  /**
   * Terminates the app (when it runs), pushes `message`, and taps it (or acts with `action`);
   * resolves once the app runs again.
   */
  coldStartFromNotification(
    message: PushMessage & { condition?: string },
    options?: { action?: string; text?: string },
  ): Promise<SentPush>;
}

export declare function templateOf(values: Record<string, string>): RemoteConfigTemplate;

/** What a journal wait or read looks for: each given part must hold. */
export interface JournalMatch {
  component?: string;
  op?: string;
  /** Holds when the entry's args hold these (objects compared key by key, the rest exactly). */
  args?: Record<string, unknown>;
  where?: (entry: JournalEntry) => boolean;
}

export declare class Journal {
  constructor(run: RunAction);
  read(query?: JournalQuery): Promise<JournalPage>;
  entries(match?: JournalMatch, options?: { since?: number }): Promise<JournalEntry[]>;
  /** The newest entry's sequence (0 for none). */
  mark(): Promise<number>;
  waitFor(
    match: JournalMatch,
    options?: { since?: number; timeoutMs?: number },
  ): Promise<JournalEntry>;
  clear(): Promise<void>;
}

export interface EventWait<T = any> {
  /** Holds when the event's data hold these. */
  data?: object;
  where?: (data: T) => boolean;
  timeoutMs?: number;
}

export interface RecordedEvent {
  plugin: string;
  event: string;
  data: any;
}

export declare class EventLog {
  record(plugin: string, event: string, data: any): void;
  readonly all: readonly RecordedEvent[];
  waitFor(plugin: string, event: string, options?: EventWait & { since?: number }): Promise<any>;
}

/** A wait that ran out of time; its message names what it waited for. */
export declare class TimeoutError extends Error {}

/**
 * Polls (every 25 ms) until `poll` yields a truthy value, and resolves with it; rejects with a
 * TimeoutError naming `what()` after `timeoutMs` (default 5000).
 */
export declare function until<T>(
  poll: () => Promise<T> | T,
  options: { timeoutMs?: number; what: () => string },
): Promise<NonNullable<T>>;

export declare class Client {
  constructor(bridge: Bridge, host?: { origin: string; token: string; projectId: string });
  readonly bridge: Bridge;
  /** The app's lifecycle notices on this connection. */
  readonly lifecycle: AppLifecycle;
  readonly plugins: Plugins;
  readonly device: Device;
  readonly journal: Journal;
  /** The first matching event that no earlier wait returned (from the first wait for it on). */
  waitForEvent(plugin: string, event: string, options?: EventWait): Promise<any>;
  close(): void;
}

/**
 * Connects a client to the host's bridge (it becomes the host's web layer) and waits until open.
 */
export declare function connect(
  host: { bridgeUrl: string; token: string; origin?: string; projectId?: string },
  options?: { timeoutMs?: number },
): Promise<Client>;
