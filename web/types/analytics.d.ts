// The analytics plugin, web name "FirebaseAnalytics". It sends no listener events.
import type { PluginBase } from './bridge.js';

export interface GetAppInstanceIdResult {
  /** Absent when the service has no app instance id yet. */
  appInstanceId?: string;
}

export interface SetUserIdOptions {
  /** Absent, null or not a string: the user id is cleared. */
  userId?: string | null;
}

export interface SetUserPropertyOptions {
  key: string;
  /** Absent: the property is cleared. */
  value?: string | null;
}

export interface SetCurrentScreenOptions {
  screenName?: string;
  screenClassOverride?: string;
}

export interface LogEventOptions {
  name: string;
  /** Passed to the service unchanged, nested values included. */
  params?: { [key: string]: unknown };
}

export interface SetSessionTimeoutDurationOptions {
  /** Seconds; 1800 when absent. */
  duration?: number;
}

export interface SetEnabledOptions {
  enabled: boolean;
}

export type ConsentType =
  | 'AD_PERSONALIZATION'
  | 'AD_STORAGE'
  | 'AD_USER_DATA'
  | 'ANALYTICS_STORAGE';
export type ConsentStatus = 'DENIED' | 'GRANTED';

export interface SetConsentOptions {
  type: ConsentType;
  status: ConsentStatus;
}

export interface EmailAddressOptions {
  emailAddress: string;
}
export interface PhoneNumberOptions {
  /** E.164, for example "+15551234567". */
  phoneNumber: string;
}
export interface HashedEmailAddressOptions {
  /** The plugin normalises and hashes it with SHA-256. */
  emailAddressToHash: string;
}
export interface HashedPhoneNumberOptions {
  /** E.164; the plugin hashes it with SHA-256 as given. */
  phoneNumberToHash: string;
}

export interface AnalyticsPlugin extends PluginBase {
  getAppInstanceId(): Promise<GetAppInstanceIdResult>;
  setConsent(options: SetConsentOptions): Promise<void>;
  setUserId(options: SetUserIdOptions): Promise<void>;
  setUserProperty(options: SetUserPropertyOptions): Promise<void>;
  setCurrentScreen(options: SetCurrentScreenOptions): Promise<void>;
  logEvent(options: LogEventOptions): Promise<void>;
  setSessionTimeoutDuration(options: SetSessionTimeoutDurationOptions): Promise<void>;
  setEnabled(options: SetEnabledOptions): Promise<void>;
  /**
   * @deprecated Not offered on this platform: every call ends as unimplemented ("Not implemented
   * on iOS."). Collection is on or off as your last `setEnabled` call set it.
   */
  isEnabled(): Promise<never>;
  resetAnalyticsData(): Promise<void>;
  initiateOnDeviceConversionMeasurementWithEmailAddress(
    options: EmailAddressOptions,
  ): Promise<void>;
  initiateOnDeviceConversionMeasurementWithPhoneNumber(options: PhoneNumberOptions): Promise<void>;
  initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
    options: HashedEmailAddressOptions,
  ): Promise<void>;
  initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
    options: HashedPhoneNumberOptions,
  ): Promise<void>;
}
