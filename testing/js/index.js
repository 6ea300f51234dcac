// @ts-check
// The test kit: start the host, connect a Node client to its bridge, drive the device, read the
// journal. The page fixture is in './playwright.js' (and './playwright-test.js' for Playwright's
// own test runner).
export { startHost, hostBinary } from './host.js';
export { connect, Client } from './client.js';
export { Device, templateOf } from './device.js';
export { Journal } from './journal.js';
export { EventLog } from './events.js';
export { AppLifecycle } from './lifecycle.js';
export { RestError, sendMessage } from './rest.js';
export { TimeoutError, until } from './wait.js';
export { Bridge, BridgeError, bridgeUrl, pluginsOf } from '../../web/bridge.js';
