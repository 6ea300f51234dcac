// The shape of the console's option checks, derived from the plugin types in web/types/, so that
// `tsc` refuses a check that disagrees with them: every method of every plugin has an entry, every
// option key of a method is listed with its type and whether it is required, and no other key is.
import type { Plugins } from '../types/index';

type Base<T> = [T] extends [boolean]
  ? { type: 'boolean' }
  : [T] extends [number]
    ? { type: 'number' | 'integer' }
    : [T] extends [string]
      ? string extends T
        ? { type: 'string' }
        : { type: 'string'; values: readonly T[] }
      : [T] extends [readonly unknown[]]
        ? { type: 'array' }
        : [T] extends [object]
          ? { type: 'object' }
          : never;

/** What the method does when the option is absent or read as absent; shown with a finding. */
interface Explained {
  absent?: string;
  /** The plugin's reject for a missing or unusable value, when it names another key. */
  message?: string;
}

export type Field<O, K extends keyof O> = Base<NonNullable<O[K]>> &
  Explained &
  ({} extends Pick<O, K> ? { required?: false } : { required: true }) &
  (null extends O[K] ? { nullable: true } : { nullable?: false });

export type OptionSchema<O> = { [K in keyof O]-?: Field<O, K> };

/** null: the method reads no options; 'any': the plugin reads none on this platform. */
type MethodSchema<F> = F extends (...args: infer A) => any
  ? A extends []
    ? null
    : A extends [(infer O)?, ...any[]]
      ? NonNullable<O> extends (...args: any[]) => any
        ? null
        : [keyof NonNullable<O>] extends [never]
          ? 'any'
          : OptionSchema<NonNullable<O>>
      : never
  : never;

export type PluginSchema<P> = {
  [M in Exclude<keyof P, 'addListener' | 'removeAllListeners'>]-?: MethodSchema<P[M]>;
};

export type Schemas = { [W in keyof Plugins]: PluginSchema<Plugins[W]> };

/** A finding of the option check. */
export interface Finding {
  key: string;
  /** unknown: a key the method does not read; type/value: read as absent; missing: required. */
  kind: 'shape' | 'unknown' | 'type' | 'value' | 'missing';
  text: string;
}
