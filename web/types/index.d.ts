// The plugins of this application by web name.
import type { AnalyticsPlugin } from './analytics';
import type { MessagingPlugin } from './messaging';
import type { RemoteConfigPlugin } from './remote-config';

export type * from './bridge';
export type * from './analytics';
export type * from './messaging';
export type * from './remote-config';

export interface Plugins {
  FirebaseAnalytics: AnalyticsPlugin;
  FirebaseMessaging: MessagingPlugin;
  FirebaseRemoteConfig: RemoteConfigPlugin;
}
