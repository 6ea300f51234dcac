// The device channel of the host: the actions through which a person or a test plays the phone,
// the user and the services (`bridge.device(action, args)`), with their arguments and answers.

/**
 * A notification as the device channel takes it: missing texts are empty, missing user info `{}`.
 */
export interface DeviceNotification {
  id: string;
  title?: string;
  subtitle?: string;
  body?: string;
  userInfo?: { [key: string]: unknown };
  categoryId?: string;
}

/** APNs' `aps` dictionary of a push; other APNs keys pass through. */
export interface Aps {
  alert?: string | { title?: string; subtitle?: string; body?: string };
  badge?: number;
  sound?: string | object;
  category?: string;
  'content-available'?: number;
  [key: string]: unknown;
}

/** A push in the messaging service's HTTP v1 message format, addressed to a token or a topic. */
export interface PushMessage {
  token?: string;
  /** A topic name, without "/topics/". */
  topic?: string;
  /** Topic terms ('news' in topics) with &&, ||, ! and parentheses; at most 5 topics. */
  condition?: string;
  notification?: { title?: string; body?: string; image?: string };
  /**
   * The keys "from", "message_type", "notification" and those starting "google" or "gcm" are
   * reserved.
   */
  data?: { [key: string]: string };
  apns?: {
    headers?: { [name: string]: string };
    /** `aps`, and custom keys beside it. */
    payload?: { aps?: Aps; [key: string]: unknown };
  };
}

/** What the remote-config service knows of this device when it evaluates conditions. */
export interface DeviceFacts {
  platform: string;
  osVersion: string;
  country: string;
  language: string;
  appId: string;
  appVersion: string;
  appBuild: string;
  installationId: string | null;
  /** RFC 3339. */
  firstOpenTime: string | null;
  userProperties: { [name: string]: string | number | null };
  /** At most 100; a key of at most 250 characters, a value of at most 500. */
  customSignals: { [name: string]: string | number | null };
  /** The audiences the device is in; a new list replaces the old. */
  audiences: string[];
}

export interface PushResult {
  /** The message id, also the notification's request identifier and its "gcm.message_id". */
  id: string;
  /**
   * False for a message to a topic or condition the app's subscriptions do not meet, or one only
   * validated.
   */
  delivered: boolean;
  /** The presentation flags, when it was presented in the foreground. */
  flags?: number;
  listed?: boolean;
  posted?: boolean;
}

/** A remote-config parameter of a template. */
export interface TemplateParameter {
  defaultValue?: { value: string } | { useInAppDefault: true };
  conditionalValues?: { [condition: string]: { value: string } | { useInAppDefault: true } };
  description?: string;
  valueType?: string;
}

/** A remote-config template in the service's REST template format. */
export interface RemoteConfigTemplate {
  parameters?: { [key: string]: TemplateParameter };
  parameterGroups?: {
    [group: string]: { description?: string; parameters: { [key: string]: TemplateParameter } };
  };
  conditions?: object[];
  version?: object;
}

/** An entry of the host's journal: one operation on a platform component. */
export interface JournalEntry {
  component: string;
  op: string;
  args: { [key: string]: unknown };
  /** 1 for the first entry of the run, one more for each after. */
  sequence: number;
  /** When it was appended: UTC, RFC 3339 with milliseconds. */
  time: string;
}

export interface JournalQuery {
  component?: string;
  /** Entries whose JSON text contains it, ASCII letter case ignored. */
  text?: string;
  /** The entries after this sequence, oldest first. */
  since?: number;
  /** Without `since`: the newest entries before this sequence. */
  before?: number;
  limit?: number;
}

export interface JournalPage {
  entries: JournalEntry[];
  /** Matching entries remain beyond the page in its direction. */
  more: boolean;
  /** Entries of this run no longer held. */
  dropped: number;
}

type None = Record<string, never>;

/** Every device action of the host: its arguments and the data it answers with. */
export interface DeviceActions {
  'app.openUrl': { args: { url: string; options?: object }; data: { answer: boolean } };
  'app.continueActivity': { args: { activityType: string }; data: { answer: boolean } };
  'app.setProxyAnswers': { args: { openUrl?: boolean; continueActivity?: boolean }; data: void };
  'app.postDeviceToken': { args: { hex: string } | { string: string } | None; data: void };
  'app.postRemoteNotification': {
    args: { userInfo: { [key: string]: unknown } | null };
    data: void;
  };
  'app.enterBackground': { args: None; data: void };
  'app.enterForeground': { args: None; data: void };
  'app.terminate': { args: None; data: void };
  'app.launch': { args: { url?: string } | None; data: void };
  'app.reinstall': { args: None; data: void };

  'analytics.setAppInstanceId': { args: { id: string | null }; data: void };

  'messaging.state': {
    args: None;
    data: {
      autoInitEnabled: boolean;
      token: string | null;
      topics: string[];
      apnsToken: string | null;
    };
  };
  'messaging.send': { args: { message: PushMessage; validateOnly?: boolean }; data: PushResult };
  'messaging.failNextSend': {
    args: { code: 'QUOTA_EXCEEDED' | 'UNAVAILABLE' | 'INTERNAL' | 'THIRD_PARTY_AUTH_ERROR' };
    data: void;
  };
  'messaging.refreshToken': { args: { token: string | null }; data: void };
  'messaging.setNextToken': { args: { token: string | null }; data: void };
  'messaging.failNext': {
    args: { op: 'token' | 'deleteToken' | 'subscribe' | 'unsubscribe'; description: string };
    data: void;
  };

  'notifications.delivered': { args: None; data: { notifications: DeviceNotification[] } };
  'notifications.setDelivered': { args: { notifications: DeviceNotification[] }; data: void };
  'notifications.present': { args: { notification: DeviceNotification }; data: { flags: number } };
  'notifications.respond': {
    args: {
      notification: DeviceNotification;
      action: 'default' | 'dismiss' | (string & {});
      text?: string;
    };
    data: { handled: boolean };
  };
  /** 0 not determined, 1 denied, 2 authorized, 3 provisional, 4 ephemeral. */
  'notifications.setAuthorizationStatus': { args: { status: number }; data: void };
  'notifications.answerAuthorization': { args: { granted: boolean; error?: string }; data: void };
  'notifications.clearAuthorizationAnswer': { args: None; data: void };
  'notifications.setPrompting': { args: { enabled: boolean }; data: { answered: number } };
  'notifications.pendingPrompts': {
    args: None;
    data: { prompting: boolean; requests: Array<{ options: number }> };
  };
  'notifications.answerPrompt': { args: { granted: boolean }; data: { answered: number } };

  'remoteConfig.state': {
    args: None;
    data: {
      defaults: { [key: string]: string };
      serverTemplate: { [key: string]: string };
      fetched: { [key: string]: string } | null;
      active: { [key: string]: string };
      settings: { fetchTimeout: number; minimumFetchInterval: number };
      listeners: number;
    };
  };
  'remoteConfig.setDefaults': { args: { values: { [key: string]: string } }; data: void };
  'remoteConfig.setServerTemplate': {
    args: { template: RemoteConfigTemplate };
    data: { version: string; etag: string };
  };
  'remoteConfig.publish': {
    args: { template: RemoteConfigTemplate };
    data: { version: string; etag: string; updatedKeys: string[] };
  };
  'device.setFacts': { args: { facts: Partial<DeviceFacts> }; data: DeviceFacts };
  'device.facts': { args: None; data: DeviceFacts };
  'remoteConfig.pushUpdate': { args: { updatedKeys: string[] }; data: void };
  'remoteConfig.listenerError': { args: { description: string; detail?: string }; data: void };
  'remoteConfig.failNext': {
    args: {
      op: 'activate' | 'fetch' | 'fetchAndActivate';
      description?: string;
      status?: 'error';
      detail?: string;
    };
    data: void;
  };

  'journal.read': { args: JournalQuery; data: JournalPage };
  'journal.clear': { args: None; data: void };
  'journal.subscribe': { args: { limit?: number }; data: JournalPage };
  'journal.unsubscribe': { args: None; data: void };

  'host.info': { args: None; data: { instance: string; startedAt: string } };
}

export type DeviceAction = keyof DeviceActions;
export type DeviceArgs<A extends DeviceAction> = DeviceActions[A]['args'];
export type DeviceData<A extends DeviceAction> = DeviceActions[A]['data'];
