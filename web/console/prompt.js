// @ts-check
// The system's permission prompt: shown while authorization requests wait for the user, answered
// with notifications.answerPrompt, and closed when no request waits any more, or when the host
// is gone.
import { find, messageOf } from './dom.js';

/** @typedef {import('../bridge.js').Bridge} Bridge */

export class PermissionPrompt {
  /** @param {Bridge} bridge @param {(action: string, message: string) => void} onError */
  constructor(bridge, onError) {
    this.bridge = bridge;
    this.onError = onError;
    this.dialog = find('#permission-prompt', HTMLDialogElement);
    this.syncing = false;
    this.again = false;
  }

  start() {
    // The system's prompt is answered by a button, as on the phone; Escape does not dismiss it.
    this.dialog.addEventListener('cancel', (event) => event.preventDefault());
    this.dialog.addEventListener('close', () => this.onClosed());
  }

  /** Turns the notification centre's prompting on, then shows what already waits. */
  async connected() {
    try {
      await this.bridge.device('notifications.setPrompting', { enabled: true });
    } catch (error) {
      this.onError('notifications.setPrompting', messageOf(error));
      return;
    }
    await this.sync();
  }

  /** The host went away: the requests it held end with it, so the prompt closes unanswered. */
  disconnected() {
    if (this.dialog.open) this.dialog.close('gone');
    delete this.dialog.dataset.waiting;
  }

  /**
   * Shows the prompt while requests wait and hides it when none does; overlapping runs fold into
   * one more.
   */
  async sync() {
    if (this.syncing) {
      this.again = true;
      return;
    }
    this.syncing = true;
    try {
      do {
        this.again = false;
        const { requests } = await this.bridge.device('notifications.pendingPrompts');
        this.dialog.dataset.waiting = String(requests.length);
        if (requests.length > 0 && !this.dialog.open) {
          this.dialog.returnValue = '';
          this.dialog.showModal();
        } else if (requests.length === 0 && this.dialog.open) {
          this.dialog.close('answered elsewhere');
        }
      } while (this.again);
    } catch (error) {
      if (this.bridge.state === 'open')
        this.onError('notifications.pendingPrompts', messageOf(error));
    } finally {
      this.syncing = false;
    }
  }

  /** The prompt closed: an answer goes to the notification centre. */
  async onClosed() {
    const choice = this.dialog.returnValue;
    if (choice !== 'allow' && choice !== 'deny') {
      if (choice === '' && this.bridge.state === 'open') await this.sync();
      return;
    }
    try {
      await this.bridge.device('notifications.answerPrompt', { granted: choice === 'allow' });
    } catch (error) {
      this.onError('notifications.answerPrompt', messageOf(error));
    }
    // Requests that came meanwhile bring the prompt back.
    await this.sync();
  }
}
