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
  userInfo?: { [key: string]: unknown } | null;
  categoryId?: string;
}

/** APNs' `aps` dictionary of a push: the keys APNs knows are checked; other keys pass. */
export interface Aps {
  alert?:
    | string
    | {
        title?: string;
        subtitle?: string;
        body?: string;
        'launch-image'?: string;
        'title-loc-key'?: string;
        'title-loc-args'?: string[];
        'subtitle-loc-key'?: string;
        'subtitle-loc-args'?: string[];
        'loc-key'?: string;
        'loc-args'?: string[];
        [key: string]: unknown;
      };
  badge?: number;
  sound?: string | { critical?: number; name?: string; volume?: number; [key: string]: unknown };
  'content-available'?: number;
  'mutable-content'?: number;
  'thread-id'?: string;
  category?: string;
  'target-content-id'?: string;
  'interruption-level'?: 'passive' | 'active' | 'time-sensitive' | 'critical';
  'relevance-score'?: number;
  [key: string]: unknown;
}

/**
 * A push in the messaging service's HTTP v1 message format, addressed to exactly one of a token,
 * a topic and a condition.
 */
export interface PushMessage {
  name?: string;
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
    fcmOptions?: { analyticsLabel?: string; image?: string };
  };
  /** Checked as the service checks it, then not used on this platform. */
  android?: object;
  /** Checked as the service checks it, then not used on this platform. */
  webpush?: object;
  fcmOptions?: { analyticsLabel?: string };
}

/** What the remote-config service knows of this device when it evaluates conditions. */
export interface DeviceFacts {
  platform: 'ios' | 'android' | 'web';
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

/** A value of a remote-config parameter: a text, the in-app default, or a rule's value. */
export type TemplateValue =
  | { value: string }
  | { useInAppDefault: true }
  | { personalizationValue: { personalizationId?: string } }
  | { rolloutValue: { rolloutId?: string; value?: string; percent?: number } };

/** A remote-config parameter of a template. */
export interface TemplateParameter {
  defaultValue?: TemplateValue;
  conditionalValues?: { [condition: string]: TemplateValue };
  description?: string;
  valueType?: 'STRING' | 'BOOLEAN' | 'NUMBER' | 'JSON';
}

/** A condition of a template, evaluated for this device at each fetch. */
export interface TemplateCondition {
  name: string;
  expression: string;
  tagColor?: string;
  description?: string;
}

/** A remote-config template in the service's REST template format. */
export interface RemoteConfigTemplate {
  conditions?: TemplateCondition[];
  parameters?: { [key: string]: TemplateParameter };
  parameterGroups?: {
    [group: string]: { description?: string; parameters?: { [key: string]: TemplateParameter } };
  };
  version?: { description?: string; [key: string]: unknown };
  etag?: string;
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

/** The form of a device action's arguments: a JSON-Schema subset (docs/protocol.md). */
export interface ArgForm {
  type?: ArgType | ArgType[];
  /** Strings only. */
  enum?: string[];
  /** With `properties`, the members beyond them are not read unless `additionalProperties`. */
  properties?: { [name: string]: ArgForm };
  required?: string[];
  /** The form of the members `properties` does not name. */
  additionalProperties?: ArgForm;
  items?: ArgForm;
  /** Exactly one of these. */
  oneOf?: ArgForm[];
}

export type ArgType = 'string' | 'boolean' | 'integer' | 'number' | 'object' | 'array' | 'null';

/** What `device.actions` tells of an action. */
export interface DeviceActionInfo {
  /** "messaging.send": its group, a dot, its own name. */
  name: string;
  /** Whether each run that succeeds is journaled under "device". */
  journaled: boolean;
  args: ArgForm;
  /** Arguments that the action accepts on a fresh phone. */
  example: { [key: string]: unknown };
  /** One line. */
  description: string;
}

/**
 * Every device action of the host: its arguments, the data it answers with, and whether its
 * runs are journaled. `device.actions` lists them at run time; a test holds this to it.
 */
export interface DeviceActions {
  'app.openUrl': {
    args: { url: string; options?: object };
    data: { answer: boolean };
    journaled: true;
  };
  'app.continueActivity': {
    args: { activityType: string };
    data: { answer: boolean };
    journaled: true;
  };
  'app.setProxyAnswers': {
    args: { openUrl?: boolean; continueActivity?: boolean };
    data: void;
    journaled: true;
  };
  'app.postDeviceToken': {
    args: { hex: string } | { string: string } | None;
    data: void;
    journaled: true;
  };
  'app.postRemoteNotification': {
    args: { userInfo?: { [key: string]: unknown } | null };
    data: void;
    journaled: true;
  };
  'app.enterBackground': { args: None; data: void; journaled: true };
  'app.enterForeground': { args: None; data: void; journaled: true };
  'app.terminate': { args: None; data: void; journaled: true };
  'app.launch': { args: { url?: string }; data: void; journaled: true };
  'app.reinstall': { args: None; data: void; journaled: true };

  'analytics.setAppInstanceId': { args: { id: string | null }; data: void; journaled: true };
  'analytics.state': {
    args: None;
    data: {
      appInstanceId: string | null;
      collectionEnabled: boolean;
      consent: { [type: string]: string };
      userId: string | null;
      userProperties: { [name: string]: string };
      sessionTimeout: number;
    };
    journaled: false;
  };

  'messaging.state': {
    args: None;
    data: {
      autoInitEnabled: boolean;
      token: string | null;
      topics: string[];
      apnsToken: string | null;
    };
    journaled: false;
  };
  'messaging.send': {
    args: { message: PushMessage; validateOnly?: boolean };
    data: PushResult;
    journaled: true;
  };
  'messaging.failNextSend': {
    args: { code: 'QUOTA_EXCEEDED' | 'UNAVAILABLE' | 'INTERNAL' | 'THIRD_PARTY_AUTH_ERROR' };
    data: void;
    journaled: true;
  };
  'messaging.refreshToken': { args: { token: string | null }; data: void; journaled: true };
  'messaging.setNextToken': { args: { token: string | null }; data: void; journaled: true };
  'messaging.failNext': {
    args: { op: 'token' | 'deleteToken' | 'subscribe' | 'unsubscribe'; description: string };
    data: void;
    journaled: true;
  };

  'notifications.delivered': {
    args: None;
    data: { notifications: DeviceNotification[] };
    journaled: false;
  };
  'notifications.setDelivered': {
    args: { notifications: DeviceNotification[] };
    data: void;
    journaled: true;
  };
  'notifications.present': {
    args: { notification: DeviceNotification };
    data: { flags: number };
    journaled: true;
  };
  'notifications.respond': {
    args: {
      notification: DeviceNotification;
      action: 'default' | 'dismiss' | (string & {});
      text?: string;
    };
    data: { handled: boolean };
    journaled: true;
  };
  /** 0 not determined, 1 denied, 2 authorized, 3 provisional, 4 ephemeral. */
  'notifications.setAuthorizationStatus': {
    args: { status: number };
    data: void;
    journaled: true;
  };
  'notifications.answerAuthorization': {
    args: { granted: boolean; error?: string };
    data: void;
    journaled: true;
  };
  'notifications.clearAuthorizationAnswer': { args: None; data: void; journaled: true };
  'notifications.setPrompting': {
    args: { enabled: boolean };
    data: { answered: number };
    journaled: false;
  };
  'notifications.pendingPrompts': {
    args: None;
    data: { prompting: boolean; requests: Array<{ options: number }> };
    journaled: false;
  };
  'notifications.answerPrompt': {
    args: { granted: boolean };
    data: { answered: number };
    journaled: true;
  };

  'remoteConfig.state': {
    args: None;
    data: {
      defaults: { [key: string]: string };
      serverTemplate: { [key: string]: string };
      fetched: { [key: string]: string } | null;
      active: { [key: string]: string };
      fetchedVersion: string | null;
      activeVersion: string | null;
      lastFetchStatus: 'noFetchYet' | 'success' | 'failure';
      lastFetchTime: string | null;
      settings: { fetchTimeout: number; minimumFetchInterval: number };
      listeners: number;
    };
    journaled: false;
  };
  'remoteConfig.setDefaults': {
    args: { values: { [key: string]: string } };
    data: void;
    journaled: true;
  };
  'remoteConfig.setServerTemplate': {
    args: { template: RemoteConfigTemplate };
    data: { version: string; etag: string };
    journaled: true;
  };
  'remoteConfig.publish': {
    args: { template: RemoteConfigTemplate };
    data: { version: string; etag: string; updatedKeys: string[] };
    journaled: true;
  };
  'remoteConfig.pushUpdate': { args: { updatedKeys: string[] }; data: void; journaled: true };
  'remoteConfig.listenerError': {
    args: { description: string; detail?: string };
    data: void;
    journaled: true;
  };
  'remoteConfig.failNext': {
    args: {
      op: 'activate' | 'fetch' | 'fetchAndActivate';
      description?: string;
      status?: 'error';
      detail?: string;
    };
    data: void;
    journaled: true;
  };

  'device.setFacts': {
    args: { facts: Partial<DeviceFacts> };
    data: DeviceFacts;
    journaled: true;
  };
  'device.facts': { args: None; data: DeviceFacts; journaled: false };
  'device.actions': { args: None; data: { actions: DeviceActionInfo[] }; journaled: false };

  'journal.read': { args: JournalQuery; data: JournalPage; journaled: false };
  'journal.clear': { args: None; data: void; journaled: false };
  'journal.subscribe': { args: { limit?: number }; data: JournalPage; journaled: false };
  'journal.unsubscribe': { args: None; data: void; journaled: false };

  'host.info': {
    args: None;
    data: { instance: string; startedAt: string };
    journaled: false;
  };
}

export type DeviceAction = keyof DeviceActions;
export type DeviceArgs<A extends DeviceAction> = DeviceActions[A]['args'];
export type DeviceData<A extends DeviceAction> = DeviceActions[A]['data'];
