// @ts-check
// A small news app on the three plugins, as real apps use them: it asks for notification
// permission, shows its push token and subscribes to the "news" topic, lists pushes that arrive
// while it is open, opens the article of a notification the user taps (also when the tap launched
// it), logs analytics events and screens, and takes its texts from remote config, following
// updates as they are published.

/** @typedef {import('app-host-test-kit/types').Plugins} Plugins */
/** @typedef {import('app-host-test-kit/types').Notification} Notification */
/** @typedef {import('app-host-test-kit/types').PayloadNotification} PayloadNotification */

const TOPIC = 'news';
const WELCOME = 'Welcome';

/** @param {string} id */
function element(id) {
  return /** @type {HTMLElement} */ (document.getElementById(id));
}

/**
 * Where the bridge's module comes from: the host that serves this page, or, when a dev server
 * serves it, the host that the start URL's fragment names (#token=…&host=127.0.0.1:PORT). Only a
 * loopback host is taken: a link must not make this page run another site's code.
 */
function bridgeModuleUrl() {
  const host = new URLSearchParams(location.hash.slice(1)).get('host');
  if (host === null) return '/bridge.js';
  if (!/^(?:localhost|127\.0\.0\.1|\[::1\]):[0-9]{1,5}$/i.test(host)) {
    throw new Error(`the host in the address must be a loopback name with a port, not "${host}"`);
  }
  return `http://${host}/bridge.js`;
}

/** @param {string} text @param {string} [state] */
function showStatus(text, state) {
  const status = element('status');
  status.textContent = text;
  if (state) status.dataset.state = state;
}

async function main() {
  /** @type {typeof import('app-host-test-kit/bridge')} */
  const { Bridge, pluginsOf } = await import(bridgeModuleUrl());
  const bridge = Bridge.fromLocation();
  if (!bridge) {
    showStatus(
      'Open this page with the start URL that the host prints (it carries #token=…).',
      'no-token',
    );
    return;
  }
  bridge.addEventListener('state', (event) => {
    const state = /** @type {CustomEvent<string>} */ (event).detail;
    showStatus(state === 'open' ? 'Connected' : `Bridge ${state}`, state);
  });
  // The host keeps its token with the device: after a restart the page reconnects by itself.
  bridge.addEventListener('host', (event) => {
    const { restarted } = /** @type {CustomEvent<{restarted: boolean}>} */ (event).detail;
    if (restarted) showStatus('Connected (the host restarted)', 'open');
  });
  const app = new NewsApp(pluginsOf(bridge));
  // Listeners first: a tap that launched the app, or a push that came while no page listened, is
  // held by the bridge for the first listener of its kind.
  await app.listen();
  bridge.connect();
  await app.start();
}

class NewsApp {
  /** @param {Plugins} plugins */
  constructor(plugins) {
    this.analytics = plugins.FirebaseAnalytics;
    this.messaging = plugins.FirebaseMessaging;
    this.remoteConfig = plugins.FirebaseRemoteConfig;
    element('enable').addEventListener('click', () => this.askForPermission().catch(report));
    element('back').addEventListener('click', () => this.showHome().catch(report));
  }

  async listen() {
    await this.messaging.addListener('notificationReceived', ({ notification }) =>
      this.addToInbox(notification),
    );
    await this.messaging.addListener('notificationActionPerformed', (event) => {
      this.onNotificationAction(event).catch(report);
    });
    await this.messaging.addListener('tokenReceived', ({ token }) => this.showToken(token));
  }

  async start() {
    await this.analytics.logEvent({ name: 'app_open' });
    await this.analytics.setCurrentScreen({ screenName: 'home' });
    await this.remoteConfig.fetchAndActivate().catch(report); // offline: the texts it has
    await this.applyConfig();
    await this.remoteConfig.addConfigUpdateListener((update, error) => {
      if (error) return report(new Error(error.message));
      // A published configuration is fetched already; activating it shows it at once.
      this.remoteConfig
        .activate()
        .then(() => this.applyConfig())
        .catch(report);
    });
    const { receive } = await this.messaging.checkPermissions();
    if (receive === 'granted') await this.registerForPush();
  }

  async askForPermission() {
    const { receive } = await this.messaging.requestPermissions();
    await this.analytics.logEvent({
      name: 'notification_permission',
      params: { granted: receive === 'granted' },
    });
    if (receive === 'granted') await this.registerForPush();
    else
      element('permission').textContent =
        'Notifications are off: you can turn them on in Settings.';
  }

  async registerForPush() {
    element('enable').hidden = true;
    const { token } = await this.messaging.getToken();
    if (token) this.showToken(token);
    await this.messaging.subscribeToTopic({ topic: TOPIC });
    element('permission').textContent = 'Notifications are on: you get the news.';
  }

  /** @param {string} token */
  showToken(token) {
    element('token').textContent = token;
  }

  /** @param {Notification | PayloadNotification} notification */
  addToInbox(notification) {
    if (!('id' in notification)) return; // a payload for the app alone shows nothing
    const item = document.createElement('li');
    item.dataset.id = notification.id;
    item.textContent = [notification.title, notification.body].filter(Boolean).join(': ');
    element('inbox').prepend(item);
  }

  /** @param {import('app-host-test-kit/types').NotificationActionPerformedEvent} event */
  async onNotificationAction({ notification, actionId, inputValue }) {
    const article =
      typeof notification.data.article === 'string' ? notification.data.article : null;
    if (actionId === 'dismiss') {
      await this.analytics.logEvent({ name: 'notification_dismissed', params: { article } });
    } else if (inputValue !== undefined) {
      await this.analytics.logEvent({
        name: 'notification_reply',
        params: { article, length: inputValue.length },
      });
    } else if (article !== null) {
      await this.openArticle(article, notification.title, 'notification');
    }
  }

  /** @param {string} article @param {string} title @param {string} source */
  async openArticle(article, title, source) {
    element('article-title').textContent = title || article;
    element('article-body').textContent = `Article ${article}`;
    element('article').dataset.article = article;
    element('article').hidden = false;
    element('home').hidden = true;
    await this.analytics.setCurrentScreen({ screenName: 'article' });
    await this.analytics.logEvent({ name: 'open_article', params: { article, source } });
  }

  async showHome() {
    element('article').hidden = true;
    element('home').hidden = false;
    await this.analytics.setCurrentScreen({ screenName: 'home' });
  }

  /** Shows the active configuration's texts; the app's own ones where it has none. */
  async applyConfig() {
    const [welcome, showBanner, bannerText] = await Promise.all([
      this.remoteConfig.getString({ key: 'welcome_message' }),
      this.remoteConfig.getBoolean({ key: 'show_banner' }),
      this.remoteConfig.getString({ key: 'banner_text' }),
    ]);
    element('welcome').textContent = welcome.value || WELCOME;
    const banner = element('banner');
    banner.textContent = bannerText.value;
    banner.hidden = !showBanner.value || bannerText.value === '';
  }
}

/** @param {unknown} error */
function report(error) {
  console.error(error);
  showStatus(`Something went wrong: ${error instanceof Error ? error.message : String(error)}`);
}

main().catch((error) => {
  report(error);
  showStatus(element('status').textContent ?? '', 'failed');
});
