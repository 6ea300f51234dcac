// @ts-check
// The dev console: a tab per plugin with a card per method, the device actions, the call
// history, the live events and the host's journal. It connects as an inspector, so that the page
// that holds the bridge keeps it and its traffic shows here; its call forms act as the web view
// only when no page holds the bridge, or when asked to. Each part is a module of ./console/.
import { Bridge } from './bridge.js';
import { analyticsTab } from './console/analytics-tab.js';
import { Answer, runRequest } from './console/calls.js';
import { Connection, noToken } from './console/connection.js';
import { DeviceTab } from './console/device-tab.js';
import { find } from './console/dom.js';
import { EventsPanel } from './console/events.js';
import { HistoryPanel } from './console/history.js';
import { JournalPanel } from './console/journal.js';
import { MessagingTab } from './console/messaging-tab.js';
import { PageTraffic } from './console/page-traffic.js';
import { PermissionPrompt } from './console/prompt.js';
import { RemoteConfigTab } from './console/remote-config-tab.js';
import { Tabs } from './console/tabs.js';
import { WebView } from './console/web-view.js';

/** @typedef {import('./console/calls.js').Context} Context */

/** @param {Bridge} bridge */
function start(bridge) {
  const events = new EventsPanel();
  const journal = new JournalPanel(bridge);
  const webView = new WebView(bridge, () => Bridge.fromLocation(), {
    onConsoleOpen: () => messaging.restoreSwitches(),
  });
  /** @type {Context} */
  const context = {
    bridge,
    webLayer: () => webView.forCalls(),
    record: (run) => history.record(run),
    event: (kind, name, data) => events.add(kind, name, data),
    watchJournal: (watcher) => journal.watch(watcher),
    recentJournal: () => journal.recent,
    journalSequence: () => journal.lastSequence,
  };
  const history = new HistoryPanel((run) => runRequest(context, run.target, run.options));
  const messaging = new MessagingTab(context);
  const remoteConfig = new RemoteConfigTab(context);
  const device = new DeviceTab(context);
  const prompt = new PermissionPrompt(bridge, (action, message) =>
    events.add('error', action, message),
  );
  const panels = find('#panels', HTMLElement);
  const tabs = new Tabs([
    { id: 'analytics', label: 'Analytics', panel: analyticsTab(context) },
    { id: 'messaging', label: 'Messaging', panel: messaging.panel },
    { id: 'remote-config', label: 'Remote config', panel: remoteConfig.panel },
    { id: 'device', label: 'Device', panel: device.panel },
    { id: 'history', label: 'History', panel: history.panel },
    { id: 'events', label: 'Events', panel: find('#panel-events', HTMLElement), side: true },
    { id: 'journal', label: 'Journal', panel: find('#panel-journal', HTMLElement), side: true },
  ]);
  for (const tab of tabs.tabs) if (!tab.side) panels.append(tab.panel);

  // Every event, kept-call answer and release of the web layer comes as a copy, the console's own
  // (while it is the web view) as well as the page's.
  const traffic = new PageTraffic(context, () => webView.holder === 'console');
  bridge.addEventListener('message', (event) => {
    const message = /** @type {CustomEvent} */ (event).detail;
    if (message.type !== 'inspect-web-layer') return traffic.take(message);
    traffic.reset();
    // The switches kept from an earlier visit come back on when the console may be the web view.
    if (!message.connected) messaging.restoreSwitches();
  });
  bridge.addEventListener('protocol-error', (event) =>
    events.add('error', 'bridge', /** @type {CustomEvent} */ (event).detail),
  );

  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let valuesTimer;
  journal.watch((entry) => {
    if (entry.component === 'notifications' && entry.op === 'requestAuthorization') prompt.sync();
    // Page code changes the remote-config values too: the table follows, once per burst.
    if (
      (entry.component === 'remoteConfig' &&
        /^(activate|fetchAndActivate|fetch|setSettings)$/.test(entry.op)) ||
      (entry.component === 'device' &&
        /^remoteConfig\.(setDefaults|setServerTemplate|publish)$/.test(entry.op))
    ) {
      clearTimeout(valuesTimer);
      valuesTimer = setTimeout(() => remoteConfig.refresh(), 250);
    }
  });

  new Connection(bridge, {
    onOpen: () => {
      journal.subscribe();
      prompt.connected();
      messaging.refreshDelivered();
      remoteConfig.refresh();
      device.load();
    },
    onDown: () => prompt.disconnected(),
    onRestart: () => Answer.markAllStale(),
  }).start();
  events.start();
  journal.start();
  history.start();
  prompt.start();
  tabs.start();
  find('#notice', HTMLElement).after(webView.element);
  webView.start();
  bridge.connect();
  // For code run in the page, such as the browser's developer tools: `bridge` is the console's
  // inspector connection (device actions, the journal); `plugins` calls as the console's forms do,
  // through its own web-layer connection.
  const plugins = new Proxy(
    {},
    { get: (_, name) => (typeof name === 'string' ? webView.forCalls().plugin(name) : undefined) },
  );
  Object.assign(window, { bridge, plugins });
}

const bridge = Bridge.fromLocation(window.location, { inspector: true });
if (bridge) {
  start(bridge);
} else {
  noToken();
}
