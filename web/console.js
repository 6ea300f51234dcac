// @ts-check
// The dev console: a tab per plugin with a card per method, the device actions, the call
// history, the live events and the host's journal. Each part is a module of ./console/.
import { Bridge, pluginsOf } from './bridge.js';
import { analyticsTab } from './console/analytics-tab.js';
import { Answer, runRequest } from './console/calls.js';
import { Connection, noToken } from './console/connection.js';
import { DeviceTab } from './console/device-tab.js';
import { find } from './console/dom.js';
import { EventsPanel } from './console/events.js';
import { HistoryPanel } from './console/history.js';
import { JournalPanel } from './console/journal.js';
import { MessagingTab } from './console/messaging-tab.js';
import { PermissionPrompt } from './console/prompt.js';
import { RemoteConfigTab } from './console/remote-config-tab.js';
import { Tabs } from './console/tabs.js';

/** @typedef {import('./console/calls.js').Context} Context */

/** @param {Bridge} bridge */
function start(bridge) {
  const events = new EventsPanel();
  const journal = new JournalPanel(bridge);
  /** @type {Context} */
  const context = {
    bridge,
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

  bridge.addEventListener('message', (event) => {
    const message = /** @type {CustomEvent} */ (event).detail;
    if (message.type === 'event')
      events.add('event', `${message.plugin}.${message.event}`, message.data);
    else if (message.type === 'released') events.add('released', message.id);
    else if (message.type === 'error' && message.id !== undefined)
      events.add('error', message.id, `${message.code}: ${message.message}`);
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
      messaging.restoreSwitches();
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
  bridge.connect();
}

const bridge = Bridge.fromLocation();
if (bridge) {
  // For code run in the page, such as the browser's developer tools: `bridge` and `plugins` are the
  // console's own connection (one web layer at a time), and their calls are the page's own.
  Object.assign(window, { bridge, plugins: pluginsOf(bridge) });
  start(bridge);
} else {
  noToken();
}
