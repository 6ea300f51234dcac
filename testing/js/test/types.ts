// Checked by `tsc` only, never run: the kit's declarations as a TypeScript test uses them, and the
// declarations of the bridge's module against the module itself.
import * as bridgeModule from '../../../web/bridge.js';
import type * as declaredBridge from '../bridge.js';
import { connect, startHost, templateOf, type JournalEntry, type SentPush } from '../index.js';
import { launchChromium, openPage } from '../playwright.js';

// Every declared export of the bridge's module exists with a type that fits (pluginsOf takes the
// module's own class, whose private fields no declaration has).
export const bridgeDeclarationsFit: Omit<typeof declaredBridge, 'pluginsOf'> = bridgeModule;
export const pluginsFit: ReturnType<typeof declaredBridge.pluginsOf> = bridgeModule.pluginsOf(
  new bridgeModule.Bridge({ url: 'ws://127.0.0.1:1/bridge', token: 't' }),
);

export async function asATestWould(): Promise<void> {
  const host = await startHost({
    allowedOrigins: ['http://localhost:5173'],
    webDir: 'examples/app',
  });
  const client = await connect(host);
  const { token } = await client.plugins.FirebaseMessaging.getToken();
  const sent: SentPush = await client.device.push({
    token,
    notification: { title: 'Hi' },
    data: { story: '1' },
  });
  await client.device.tap(sent);
  const flags: number = await client.device.present({ id: 'n1', title: 'Hi' });
  const state = await client.device.messaging.state();
  const topics: string[] = state.topics;
  const keys: string[] = await client.device.publishTemplate(templateOf({ greeting: 'Hello' }));
  const entry: JournalEntry = await client.journal.waitFor({
    component: 'analytics',
    op: 'logEvent',
    args: { name: 'x' },
  });
  const page = await client.device.run('journal.read', { component: 'analytics', limit: 5 });
  const more: boolean = page.more;
  // @ts-expect-error: messaging.send needs its message
  await client.device.messaging.send();
  // @ts-expect-error: an action the host does not have
  await client.device.run('app.noSuchAction');
  const browser = await launchChromium();
  const app = await openPage(browser, host, { url: 'http://localhost:5173/' });
  await app.device.answerPermission(true);
  const received = await app.waitForEvent('FirebaseMessaging', 'notificationReceived', {
    timeoutMs: 1000,
  });
  void [flags, topics, keys, entry, more, received];
  await host.stop();
}
