// Types shared by every plugin of the bridge.

/** The id of a kept call (a listener or a callback method); it names the call on the wire. */
export type CallbackId = string;

/** Ends a listener registered with `addListener`. */
export interface ListenerHandle {
  remove(): Promise<void>;
}

/** Why a call failed: the plugin's message, and the bridge's error code when the bridge refused. */
export interface CallError {
  message: string;
  code?: string;
}

/**
 * The callback of a kept call: called with the data of every resolve, or with an error for every
 * reject, until the call is released.
 */
export type KeptCallback<T> = (data: T | undefined, error?: CallError) => void;

/** What every plugin offers besides its own methods. */
export interface PluginBase {
  /** Ends every listener of the plugin. */
  removeAllListeners(): Promise<void>;
}
