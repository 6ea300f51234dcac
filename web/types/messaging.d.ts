// The messaging plugin, web name "FirebaseMessaging".
import type { ListenerHandle, PluginBase } from './bridge.js';

export type PermissionState = 'prompt' | 'denied' | 'granted';

export interface PermissionStatus {
  receive: PermissionState;
}

/** The user has answered: never "prompt". */
export interface RequestPermissionsResult {
  receive: 'granted' | 'denied';
}

export interface IsSupportedResult {
  isSupported: boolean;
}

export interface GetTokenResult {
  /** Absent when the service reported neither a token nor an error. */
  token?: string;
}

/** A delivered or presented notification. Missing texts are empty strings. */
export interface Notification {
  id: string;
  title: string;
  subtitle: string;
  body: string;
  /** The remote payload. */
  data: { [key: string]: unknown };
}

/** A notification that reached the app as a remote payload only. */
export interface PayloadNotification {
  data: { [key: string]: unknown };
}

export interface GetDeliveredNotificationsResult {
  notifications: Notification[];
}

export interface RemoveDeliveredNotificationsOptions {
  /** Only "id" of each is read, so the objects of getDeliveredNotifications serve as they are. */
  notifications: Array<Partial<Notification> & { id: string }>;
}

export interface TopicOptions {
  topic: string;
}

export interface TokenReceivedEvent {
  token: string;
}

export interface NotificationReceivedEvent {
  notification: Notification | PayloadNotification;
}

export interface NotificationActionPerformedEvent {
  notification: Notification;
  /** "tap" for opening it, "dismiss", or the id of a custom action of its category. */
  actionId: 'tap' | 'dismiss' | (string & {});
  /** Only for a text-input action. */
  inputValue?: string;
}

export interface MessagingEvents {
  tokenReceived: TokenReceivedEvent;
  notificationReceived: NotificationReceivedEvent;
  notificationActionPerformed: NotificationActionPerformedEvent;
}

export interface MessagingPlugin extends PluginBase {
  checkPermissions(): Promise<PermissionStatus>;
  requestPermissions(): Promise<RequestPermissionsResult>;
  isSupported(): Promise<IsSupportedResult>;
  getToken(): Promise<GetTokenResult>;
  deleteToken(): Promise<void>;
  getDeliveredNotifications(): Promise<GetDeliveredNotificationsResult>;
  removeDeliveredNotifications(options: RemoveDeliveredNotificationsOptions): Promise<void>;
  removeAllDeliveredNotifications(): Promise<void>;
  subscribeToTopic(options: TopicOptions): Promise<void>;
  unsubscribeFromTopic(options: TopicOptions): Promise<void>;
  /**
   * @deprecated Not offered on this platform, which has no notification channels: every call
   * ends as unimplemented ("Not implemented on iOS.").
   */
  createChannel(options?: object): Promise<never>;
  /**
   * @deprecated Not offered on this platform, which has no notification channels: every call
   * ends as unimplemented ("Not implemented on iOS.").
   */
  deleteChannel(options?: object): Promise<never>;
  /**
   * @deprecated Not offered on this platform, which has no notification channels: every call
   * ends as unimplemented ("Not implemented on iOS.").
   */
  listChannels(): Promise<never>;
  /** Events sent before any listener existed are held and handed to the first one. */
  addListener<E extends keyof MessagingEvents>(
    eventName: E,
    listener: (event: MessagingEvents[E]) => void,
  ): Promise<ListenerHandle>;
}
