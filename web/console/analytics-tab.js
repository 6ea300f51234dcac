// @ts-check
// The analytics tab: a card per method. The calls whose service checks names and values show the
// warnings it recorded.
import { methodCard } from './calls.js';
import { h } from './dom.js';

/** @typedef {import('./calls.js').Context} Context */
/** @typedef {import('./journal.js').Entry} Entry */

const PLUGIN = 'FirebaseAnalytics';

/**
 * The journal entry of the service operation that a call makes, by the call's options.
 * @type {Partial<Record<string, (options: any) => (entry: Entry) => boolean>>}
 */
const JOURNALED = {
  logEvent: (options) => (entry) =>
    entry.component === 'analytics' &&
    entry.op === 'logEvent' &&
    entry.args?.name === options?.name,
  setUserProperty: (options) => (entry) =>
    entry.component === 'analytics' &&
    entry.op === 'setUserProperty' &&
    entry.args?.name === options?.key,
  setCurrentScreen: () => (entry) =>
    entry.component === 'analytics' &&
    entry.op === 'logEvent' &&
    entry.args?.name === 'screen_view',
};

const METHODS = [
  {
    name: 'logEvent',
    example: {
      name: 'purchase',
      params: { currency: 'EUR', value: 9.99, items: [{ id: 'sku-1' }] },
    },
  },
  {
    name: 'setCurrentScreen',
    example: { screenName: 'Checkout', screenClassOverride: 'CheckoutPage' },
  },
  { name: 'setUserId', example: { userId: 'user-123' } },
  { name: 'setUserProperty', example: { key: 'favorite_food', value: 'pizza' } },
  { name: 'getAppInstanceId' },
  { name: 'setConsent', example: { type: 'ANALYTICS_STORAGE', status: 'GRANTED' } },
  { name: 'setSessionTimeoutDuration', example: { duration: 900 } },
  { name: 'setEnabled', example: { enabled: true } },
  { name: 'isEnabled' },
  { name: 'resetAnalyticsData' },
  {
    name: 'initiateOnDeviceConversionMeasurementWithEmailAddress',
    example: { emailAddress: 'jane.doe@example.com' },
  },
  {
    name: 'initiateOnDeviceConversionMeasurementWithPhoneNumber',
    example: { phoneNumber: '+15551234567' },
  },
  {
    name: 'initiateOnDeviceConversionMeasurementWithHashedEmailAddress',
    example: { emailAddressToHash: 'Jane.Doe@example.com' },
  },
  {
    name: 'initiateOnDeviceConversionMeasurementWithHashedPhoneNumber',
    example: { phoneNumberToHash: '+15551234567' },
  },
];

/** @param {Context} context */
export function analyticsTab(context) {
  return h(
    'div',
    { class: 'tabpanel', id: 'panel-analytics', 'data-scroller': '' },
    h('h2', { class: 'section-title' }, 'Methods'),
    h(
      'div',
      { class: 'cards' },
      ...METHODS.map((entry) => {
        const journaled = JOURNALED[entry.name];
        return methodCard(context, PLUGIN, {
          ...entry,
          extras: journaled ? { journaled } : undefined,
        }).card;
      }),
      methodCard(context, PLUGIN, {
        name: 'removeAllListeners',
        hint: 'Ends every listener of this plugin.',
      }).card,
    ),
  );
}
