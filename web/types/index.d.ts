// The plugins of this application by web name.
import type { AnalyticsPlugin } from './analytics.js';
import type { MessagingPlugin } from './messaging.js';
import type { RemoteConfigPlugin } from './remote-config.js';

export type * from './bridge.js';
export type * from './analytics.js';
export type * from './messaging.js';
export type * from './remote-config.js';
export type * from './device.js';

export interface Plugins {
  FirebaseAnalytics: AnalyticsPlugin;
  FirebaseMessaging: MessagingPlugin;
  FirebaseRemoteConfig: RemoteConfigPlugin;
}
