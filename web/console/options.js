// @ts-check
// The options of every plugin method, as web/types/ declares them (tsc holds this table to those
// types), and the check that flags what a plugin would refuse or read as absent before a call
// goes out. The check only informs: the call can still be sent, to see the plugin's answer.

/** @typedef {import('./schema').Schemas} Schemas */
/** @typedef {import('./schema').Finding} Finding */

const CONSENT_TYPES = /** @type {const} */ ([
  'AD_PERSONALIZATION',
  'AD_STORAGE',
  'AD_USER_DATA',
  'ANALYTICS_STORAGE',
]);

/** @type {Schemas} */
export const SCHEMAS = {
  FirebaseAnalytics: {
    getAppInstanceId: null,
    setConsent: {
      type: {
        type: 'string',
        values: CONSENT_TYPES,
        required: true,
        message: 'consentType must be provided.',
      },
      status: {
        type: 'string',
        values: ['DENIED', 'GRANTED'],
        required: true,
        message: 'consentStatus must be provided.',
      },
    },
    setUserId: { userId: { type: 'string', nullable: true, absent: 'the user id is cleared' } },
    setUserProperty: {
      key: { type: 'string', required: true },
      value: { type: 'string', nullable: true, absent: 'the property is cleared' },
    },
    setCurrentScreen: {
      screenName: { type: 'string', absent: 'the screen view has no screen name' },
      screenClassOverride: { type: 'string', absent: 'the screen view has no screen class' },
    },
    logEvent: {
      name: { type: 'string', required: true },
      params: { type: 'object', absent: 'the event is logged without parameters' },
    },
    setSessionTimeoutDuration: {
      duration: { type: 'integer', absent: 'the default of 1800 seconds applies' },
    },
    setEnabled: { enabled: { type: 'boolean', required: true } },
    isEnabled: null,
    resetAnalyticsData: null,
    initiateOnDeviceConversionMeasurementWithEmailAddress: {
      emailAddress: { type: 'string', required: true },
    },
    initiateOnDeviceConversionMeasurementWithPhoneNumber: {
      phoneNumber: { type: 'string', required: true },
    },
    initiateOnDeviceConversionMeasurementWithHashedEmailAddress: {
      emailAddressToHash: { type: 'string', required: true },
    },
    initiateOnDeviceConversionMeasurementWithHashedPhoneNumber: {
      phoneNumberToHash: { type: 'string', required: true },
    },
  },
  FirebaseMessaging: {
    checkPermissions: null,
    requestPermissions: null,
    isSupported: null,
    getToken: null,
    deleteToken: null,
    getDeliveredNotifications: null,
    removeDeliveredNotifications: { notifications: { type: 'array', required: true } },
    removeAllDeliveredNotifications: null,
    subscribeToTopic: { topic: { type: 'string', required: true } },
    unsubscribeFromTopic: { topic: { type: 'string', required: true } },
    createChannel: 'any',
    deleteChannel: 'any',
    listChannels: null,
  },
  FirebaseRemoteConfig: {
    activate: null,
    fetchAndActivate: null,
    fetchConfig: {
      minimumFetchIntervalInSeconds: {
        type: 'number',
        absent: 'the default of 43200 seconds applies',
      },
    },
    getBoolean: { key: { type: 'string', required: true } },
    getNumber: { key: { type: 'string', required: true } },
    getString: { key: { type: 'string', required: true } },
    setMinimumFetchInterval: 'any',
    setSettings: {
      fetchTimeoutInSeconds: { type: 'number', absent: 'the default of 60 seconds applies' },
      minimumFetchIntervalInSeconds: {
        type: 'number',
        absent: 'the default of 43200 seconds applies',
      },
    },
    addConfigUpdateListener: null,
    removeConfigUpdateListener: { callbackId: { type: 'string', required: true } },
  },
};

/**
 * @typedef {object} AnyField
 * @property {'boolean' | 'number' | 'integer' | 'string' | 'array' | 'object'} type
 * @property {readonly string[]} [values]
 * @property {boolean} [required]
 * @property {boolean} [nullable]
 * @property {string} [absent]
 * @property {string} [message]
 */

/**
 * The check of one method: null when it reads no options, 'any' when it reads none here.
 * @param {string} plugin @param {string} method
 * @returns {Record<string, AnyField> | null | 'any' | undefined}
 */
export function schemaOf(plugin, method) {
  const methods = /** @type {Record<string, Record<string, any>>} */ (SCHEMAS)[plugin];
  return methods?.[method];
}

/** The JSON type of a value, as a person reads it. @param {unknown} value */
function typeName(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return 'an object';
  if (typeof value === 'number')
    return Number.isInteger(value) ? 'a number' : 'a number with a fraction';
  return `a ${typeof value}`;
}

/** @param {AnyField} field */
function wanted(field) {
  if (field.values) return `one of ${field.values.map((value) => `"${value}"`).join(', ')}`;
  const names = {
    boolean: 'a boolean',
    number: 'a number',
    integer: 'a whole number',
    string: 'a string',
    array: 'an array',
    object: 'an object',
  };
  return names[field.type] + (field.nullable ? ' or null' : '');
}

/** Whether `value` reads as the field's type. @param {AnyField} field @param {unknown} value */
function fits(field, value) {
  switch (field.type) {
    case 'boolean':
      return typeof value === 'boolean';
    case 'number':
      return typeof value === 'number';
    // The plugins' whole-number read takes only a number without a fraction.
    case 'integer':
      return typeof value === 'number' && Number.isInteger(value);
    case 'string':
      return typeof value === 'string';
    case 'array':
      return Array.isArray(value);
    case 'object':
      return typeof value === 'object' && value !== null && !Array.isArray(value);
  }
}

/**
 * What the plugin will make of `options`, before they are sent.
 * @param {string} plugin @param {string} method @param {unknown} options
 * @returns {Finding[]}
 */
export function checkOptions(plugin, method, options) {
  const schema = schemaOf(plugin, method);
  if (typeof options !== 'object' || options === null || Array.isArray(options)) {
    return [
      {
        key: '',
        kind: 'shape',
        text:
          `options must be a JSON object, not ${typeName(options)}: ` +
          'the bridge refuses the message',
      },
    ];
  }
  if (schema === 'any' || schema === undefined) return [];
  /** @type {Finding[]} */
  const findings = [];
  const fields = schema ?? {};
  const known = Object.keys(fields);
  for (const key of Object.keys(options)) {
    if (key in fields) continue;
    const near = known.find((name) => name.toLowerCase() === key.toLowerCase());
    const reads =
      known.length === 0
        ? `${method} reads no options`
        : near
          ? `did you mean ${near}?`
          : `${method} reads ${known.join(', ')}`;
    findings.push({ key, kind: 'unknown', text: `unknown option ${key}: ${reads}` });
  }
  const values = /** @type {Record<string, unknown>} */ (options);
  for (const [key, field] of Object.entries(fields)) {
    const value = values[key];
    const rejects = field.required
      ? `the call is rejected with "${field.message ?? `${key} must be provided.`}"`
      : (field.absent ?? 'it is left out');
    if (value === undefined || (value === null && !field.nullable)) {
      if (field.required)
        findings.push({ key, kind: 'missing', text: `${key} is required: ${rejects}` });
      else if (value === null)
        findings.push({
          key,
          kind: 'type',
          text: `${key} is null, which reads as absent: ${rejects}`,
        });
      continue;
    }
    if (value === null) continue;
    if (!fits(field, value)) {
      findings.push({
        key,
        kind: 'type',
        text:
          `${key} is ${typeName(value)}, not ${wanted(field)}: ` +
          `the plugin reads it as absent, so ${rejects}`,
      });
    } else if (field.values && !field.values.includes(/** @type {string} */ (value))) {
      findings.push({
        key,
        kind: 'value',
        text:
          `${key} must be ${wanted(field)} (letter case counts): ` +
          `"${value}" reads as absent, so ${rejects}`,
      });
    }
  }
  return findings;
}

/**
 * The option a plugin's message names when that differs from the option's key
 * ("consentStatus must be provided." for `status`), for a note beside the answer.
 * @param {string} plugin @param {string} method @param {string} message
 */
export function optionNamedBy(plugin, method, message) {
  const schema = schemaOf(plugin, method);
  if (!schema || schema === 'any') return undefined;
  return Object.entries(schema).find(([, field]) => field.message === message)?.[0];
}
