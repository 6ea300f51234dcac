// The remote-configuration plugin, web name "FirebaseRemoteConfig".
import type { CallbackId, KeptCallback, PluginBase } from './bridge.js';

/** 0: no value for the key, 1: the in-app default, 2: the activated remote value. */
export type ValueSource = 0 | 1 | 2;

export interface GetValueOptions {
  key: string;
}

export interface GetBooleanResult {
  value: boolean;
  source: ValueSource;
}
export interface GetNumberResult {
  value: number;
  source: ValueSource;
}
export interface GetStringResult {
  value: string;
  source: ValueSource;
}

export interface FetchConfigOptions {
  /** Seconds; 43200 when absent. */
  minimumFetchIntervalInSeconds?: number;
}

export interface SetSettingsOptions {
  /** Seconds; 60 when absent. */
  fetchTimeoutInSeconds?: number;
  /** Seconds; 43200 when absent. */
  minimumFetchIntervalInSeconds?: number;
}

export interface ConfigUpdate {
  /** The changed keys, each once, in no particular order. */
  updatedKeys: string[];
}

export interface RemoveConfigUpdateListenerOptions {
  callbackId: CallbackId;
}

export interface RemoteConfigPlugin extends PluginBase {
  activate(): Promise<void>;
  fetchAndActivate(): Promise<void>;
  fetchConfig(options?: FetchConfigOptions): Promise<void>;
  getBoolean(options: GetValueOptions): Promise<GetBooleanResult>;
  getNumber(options: GetValueOptions): Promise<GetNumberResult>;
  getString(options: GetValueOptions): Promise<GetStringResult>;
  /**
   * @deprecated Not offered on this platform: every call rejects with "Not available on iOS.".
   * Set `minimumFetchIntervalInSeconds` with `setSettings` instead.
   */
  setMinimumFetchInterval(options?: object): Promise<never>;
  setSettings(options?: SetSettingsOptions): Promise<void>;
  /**
   * A kept call: `callback` gets every configuration update (or listener error) until the
   * listener is removed. Resolves with the id that removeConfigUpdateListener takes.
   */
  addConfigUpdateListener(callback: KeptCallback<ConfigUpdate>): Promise<CallbackId>;
  removeConfigUpdateListener(options: RemoveConfigUpdateListenerOptions): Promise<void>;
}
