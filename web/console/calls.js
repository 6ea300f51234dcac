// @ts-check
// Cards that call a plugin method or run a device action: a JSON editor (kept in local storage,
// Ctrl+Enter runs, Format, Reset), the option check against the plugin types, the pending state,
// and the answer with what the console can tell about it (warnings the service recorded, options
// read as absent, what a number means). Every run is recorded in the call history.
import { BridgeError } from '../bridge.js';
import { compact, copyButton, h, jsonEditor, messageOf, parseJson, pretty } from './dom.js';
import { checkOptions, optionNamedBy } from './options.js';

/** @typedef {import('../bridge.js').Bridge} Bridge */
/** @typedef {import('./journal.js').Entry} Entry */

/**
 * What a run calls.
 * @typedef {{plugin: string, method: string} | {action: string}} Target
 */

/**
 * One run, as the call history keeps it.
 * @typedef {object} Run
 * @property {number} id
 * @property {Target} target
 * @property {unknown} options
 * @property {Date} at
 * @property {'pending' | 'resolve' | 'warn' | 'reject' | 'error' | 'unimplemented' | 'kept'}
 *   outcome
 * @property {unknown} [data]
 * @property {string} [message]
 * @property {string[]} notes
 * @property {number} [ms]
 * @property {'page'} [source] made by the page that holds the bridge, not by the console
 */

/**
 * What the cards share: the bridges, and where runs, events and journal entries go.
 * @typedef {object} Context
 * @property {Bridge} bridge the console's inspector connection: device actions and the journal
 * @property {() => Bridge} webLayer the connection that calls the plugins (throws a BridgeError
 *   while a page holds the bridge)
 * @property {(run: Run) => void} record adds or updates a run in the call history
 * @property {(kind: string, name: string, data?: unknown) => void} event adds to the events panel
 * @property {(watcher: (entry: Entry) => void) => () => void} watchJournal
 * @property {() => Entry[]} recentJournal
 * @property {() => number} journalSequence the newest journal sequence seen
 */

/**
 * Notes on an answer; `caveat`: the answer is not what the person most likely meant (shown amber).
 * @typedef {{notes: string[], caveat?: boolean}} Notes
 */

/**
 * Hooks of a card.
 * @typedef {object} Extras
 * @property {() => Promise<any>} [before] runs before the call; its result goes to `after`
 * @property {(data: any, before: any, options: any) => Promise<Notes> | Notes} [after]
 *   notes on a resolved answer
 * @property {(options: any) => ((entry: Entry) => boolean) | null} [journaled] the journal entry
 *   that the call makes, whose warnings the answer shows
 */

let nextRun = 1;

/** @param {Target} target */
export function targetName(target) {
  return 'action' in target ? target.action : `${target.plugin}.${target.method}`;
}

/** The answer box of a card. */
export class Answer {
  /** Every answer box, to mark them when the host restarts. @type {Set<Answer>} */
  static all = new Set();

  /** Marks every answer shown as one of a previous host process. */
  static markAllStale() {
    for (const answer of Answer.all) answer.markStale();
  }

  constructor() {
    Answer.all.add(this);
    this.outcome = h('span', { class: 'outcome' });
    this.meta = h('span', { class: 'meta' });
    this.body = h('pre', { class: 'answer-body' });
    this.notes = h('ul', { class: 'notes' });
    /** @type {Run | null} */
    this.run = null;
    this.copy = copyButton('Copy', () => compact(this.run ? answerJson(this.run) : null), {
      class: 'copy quiet',
      'aria-label': 'Copy the answer as JSON',
    });
    this.element = h(
      'div',
      { class: 'answer', 'aria-live': 'polite', hidden: true },
      h('div', { class: 'answer-head' }, this.outcome, this.meta, this.copy),
      this.body,
      this.notes,
    );
  }

  /** @param {Run} run */
  show(run) {
    this.run = run;
    this.element.hidden = false;
    this.element.dataset.outcome = run.outcome;
    this.element.dataset.run = String(run.id);
    delete this.element.dataset.stale;
    this.outcome.textContent = outcomeText(run);
    this.meta.textContent = run.ms === undefined ? '' : `${run.ms} ms`;
    this.body.textContent =
      run.outcome === 'pending'
        ? ''
        : run.data !== undefined
          ? pretty(run.data)
          : (run.message ?? '');
    this.notes.replaceChildren(...run.notes.map((note) => h('li', {}, note)));
    this.copy.hidden = run.outcome === 'pending';
  }

  /** Marks an answer that the previous host process gave. */
  markStale() {
    if (this.element.hidden || this.element.dataset.outcome === 'pending') return;
    this.element.dataset.stale = 'true';
    this.outcome.textContent = `${this.outcome.textContent} · stale: previous host process`;
  }
}

/** @param {Run} run */
function outcomeText(run) {
  switch (run.outcome) {
    case 'pending':
      return 'action' in run.target ? 'running…' : 'calling…';
    case 'resolve':
      return run.data === undefined ? 'resolved (no data)' : 'resolved';
    case 'warn': {
      const warnings = run.notes.filter((note) => note.startsWith('warning: ')).length;
      if (warnings > 0)
        return `resolved with ${warnings} ${warnings === 1 ? 'warning' : 'warnings'}`;
      if (run.notes.some((note) => note.startsWith('read as absent')))
        return 'resolved, but options were read as absent';
      return run.notes.some((note) => note.startsWith('not delivered'))
        ? 'resolved: not delivered'
        : 'resolved, see the notes';
    }
    case 'reject':
      return 'action' in run.target ? 'failed' : 'rejected';
    case 'unimplemented':
      return 'unimplemented';
    case 'kept':
      return 'kept call';
    case 'error':
      return 'error';
  }
}

/** @param {Run} run */
export function answerJson(run) {
  return {
    ['action' in run.target ? 'action' : 'call']: targetName(run.target),
    options: run.options,
    outcome: run.outcome,
    ...(run.data !== undefined ? { data: run.data } : {}),
    ...(run.message !== undefined ? { message: run.message } : {}),
    ...(run.notes.length > 0 ? { notes: run.notes } : {}),
    ms: run.ms,
  };
}

/**
 * Runs a call or device action, shows it in `answer` and the history, and resolves with the run.
 * @param {Context} context @param {Target} target @param {any} options
 * @param {{answer?: Answer, extras?: Extras, absent?: string[]}} [how] `absent`: notes on
 *   options the plugin reads as absent
 * @returns {Promise<Run>}
 */
export async function runRequest(
  context,
  target,
  options,
  { answer, extras = {}, absent = [] } = {},
) {
  /** @type {Run} */
  const run = { id: nextRun++, target, options, at: new Date(), outcome: 'pending', notes: [] };
  const update = () => {
    answer?.show(run);
    context.record(run);
  };
  update();
  const mark = context.journalSequence();
  const started = performance.now();
  try {
    const before = extras.before ? await extras.before().catch(() => undefined) : undefined;
    const data =
      'action' in target
        ? await context.bridge.device(target.action, options)
        : await context.webLayer().call(target.plugin, target.method, options);
    run.ms = Math.round(performance.now() - started);
    run.data = data;
    run.outcome = 'resolve';
    run.notes = [...absent.map((text) => `read as absent: ${text}`)];
    let caveat = absent.length > 0;
    if (extras.after) {
      /** @type {Notes} */
      const more = await Promise.resolve(extras.after(data, before, options)).catch(() => ({
        notes: [],
      }));
      run.notes.push(...more.notes);
      caveat ||= more.caveat === true;
    }
    if (caveat) run.outcome = 'warn';
    update();
    const journaled = extras.journaled?.(options);
    if (journaled)
      awaitWarnings(context, mark, journaled, (warnings) => {
        run.notes = [...warnings.map((text) => `warning: ${text}`), ...run.notes];
        run.outcome = 'warn';
        update();
      });
  } catch (error) {
    run.ms = Math.round(performance.now() - started);
    run.message = messageOf(error);
    const code = error instanceof BridgeError ? error.code : undefined;
    if (code === 'UNIMPLEMENTED') {
      run.outcome = 'unimplemented';
    } else if (code) {
      // The bridge refused it, or the connection ended it: not the plugin's answer.
      run.outcome = 'error';
      run.message = `${code}: ${run.message}`;
    } else {
      run.outcome = 'reject';
    }
    if ('plugin' in target) {
      const named = optionNamedBy(target.plugin, target.method, run.message);
      const called = run.message.split(' ')[0];
      if (named) run.notes.push(`the option is ${named}; the plugin's message calls it ${called}`);
    }
    update();
  }
  return run;
}

/**
 * Looks for the journal entry a resolved call made (it may come a moment after the answer) and
 * hands its warnings on, if it has any.
 * @param {Context} context @param {number} mark the newest sequence before the call
 * @param {(entry: Entry) => boolean} journaled @param {(warnings: string[]) => void} onWarnings
 */
function awaitWarnings(context, mark, journaled, onWarnings) {
  /** @param {Entry} entry */
  const check = (entry) => {
    if (entry.sequence <= mark || !journaled(entry)) return false;
    const warnings = entry.args?.warnings;
    if (Array.isArray(warnings) && warnings.length > 0) onWarnings(warnings.map(String));
    return true;
  };
  if (context.recentJournal().some(check)) return;
  const stop = context.watchJournal((entry) => {
    if (check(entry)) finish();
  });
  const timer = setTimeout(() => finish(), 3000);
  const finish = () => {
    stop();
    clearTimeout(timer);
  };
}

/**
 * A card that calls one plugin method.
 * @param {Context} context @param {string} plugin
 * @param {{name: string, example?: object, kind?: 'callback', hint?: string, extras?: Extras,
 *   onKept?: (id: string) => void}} entry
 */
export function methodCard(context, plugin, entry) {
  const kept = entry.kind === 'callback';
  const hasOptions = entry.example !== undefined;
  const answer = new Answer();
  const findings = h('ul', { class: 'findings', 'aria-live': 'polite' });
  const editor = jsonEditor({
    text: hasOptions ? pretty(entry.example) : '{}',
    label: `${entry.name} options`,
    key: `console:options:${plugin}.${entry.name}`,
    onRun: () => call(),
    onInput: () => check(),
  });
  /** @returns {{ok: true, value: any, absent: string[]} | {ok: false}} */
  const check = () => {
    const parsed = parseJson(editor.area);
    if (!parsed.ok) {
      findings.replaceChildren(h('li', { 'data-kind': 'json' }, parsed.error));
      return { ok: false };
    }
    const found = checkOptions(plugin, entry.name, parsed.value);
    findings.replaceChildren(
      ...found.map((finding) =>
        h('li', { 'data-kind': finding.kind, 'data-key': finding.key }, finding.text),
      ),
    );
    const absent = found
      .filter((finding) => finding.kind === 'type' || finding.kind === 'value')
      .map((finding) => finding.text);
    return { ok: true, value: parsed.value, absent };
  };
  const button = h('button', { type: 'button', class: 'primary call' }, kept ? 'Add' : 'Call');
  const call = async () => {
    const checked = check();
    if (!checked.ok) {
      editor.area.focus();
      return;
    }
    const target = { plugin, method: entry.name };
    if (kept) return keep(target, checked.value);
    button.setAttribute('aria-busy', 'true');
    try {
      await runRequest(context, target, checked.value, {
        answer,
        extras: entry.extras,
        absent: checked.absent,
      });
    } finally {
      button.removeAttribute('aria-busy');
    }
  };
  /** @param {{plugin: string, method: string}} target @param {any} options */
  const keep = async (target, options) => {
    /** @type {Run} */
    const run = { id: nextRun++, target, options, at: new Date(), outcome: 'kept', notes: [] };
    try {
      const id = await context.webLayer().keep(plugin, entry.name, options, (data, error) => {
        if (error) context.event('reject', `${plugin}.${entry.name} ${id}`, error.message);
        else context.event('resolve', `${plugin}.${entry.name} ${id}`, data);
      });
      run.data = { callbackId: id };
      run.notes = ['its answers appear under Events'];
      entry.onKept?.(id);
    } catch (error) {
      run.outcome = 'error';
      run.message = messageOf(error);
    }
    answer.show(run);
    context.record(run);
  };
  button.addEventListener('click', call);
  check();
  const card = h(
    'section',
    { class: 'card', 'data-plugin': plugin, 'data-method': entry.name, 'aria-label': entry.name },
    h(
      'div',
      { class: 'card-head' },
      h('h3', {}, entry.name),
      kept ? h('span', { class: 'kind' }, 'callback') : '',
      h('div', { class: 'actions' }, ...(hasOptions ? [editor.format, editor.reset] : []), button),
    ),
    entry.hint ? h('p', { class: 'hint' }, entry.hint) : '',
    hasOptions ? editor.area : '',
    findings,
    answer.element,
  );
  return { card, answer, editor, call };
}

/**
 * A card that runs a device action (and any other actions on the same arguments).
 * @param {Context} context
 * @param {{action: string, title: string, example?: object, hint?: string | Node,
 *   more?: Array<[string, string]>, extras?: Extras, wide?: boolean, editorKey?: string}} entry
 */
export function deviceCard(context, entry) {
  const answer = new Answer();
  const problem = h('p', { class: 'findings-line', role: 'status' });
  const hasArgs = entry.example !== undefined;
  const editor = jsonEditor({
    text: hasArgs ? pretty(entry.example) : '{}',
    label: `${entry.action} arguments`,
    key: entry.editorKey ?? `console:args:${entry.action}`,
    onRun: () => run(entry.action),
    onInput: () => {
      problem.textContent = '';
    },
  });
  /** @type {HTMLButtonElement[]} */
  const buttons = [];
  /** @param {string} action */
  const run = async (action) => {
    const parsed = parseJson(editor.area);
    if (!parsed.ok) {
      problem.textContent = parsed.error;
      return;
    }
    for (const button of buttons) button.setAttribute('aria-busy', 'true');
    card.setAttribute('aria-busy', 'true');
    try {
      return await runRequest(context, { action }, parsed.value, { answer, extras: entry.extras });
    } finally {
      for (const button of buttons) button.removeAttribute('aria-busy');
      card.removeAttribute('aria-busy');
    }
  };
  for (const [other, label] of entry.more ?? []) {
    const button = h('button', { type: 'button', 'data-action': other }, label);
    button.addEventListener('click', () => run(other));
    buttons.push(button);
  }
  const primary = h('button', { type: 'button', class: 'primary call' }, 'Run');
  primary.addEventListener('click', () => run(entry.action));
  buttons.push(primary);
  const card = h(
    'section',
    {
      class: `card${entry.wide ? ' wide' : ''}`,
      'data-action': entry.action,
      'aria-label': entry.title,
    },
    h(
      'div',
      { class: 'card-head' },
      h('h3', {}, entry.title),
      h('div', { class: 'actions' }, ...(hasArgs ? [editor.format, editor.reset] : []), ...buttons),
    ),
    h(
      'p',
      { class: 'hint' },
      ...(entry.hint ? [entry.hint, ' '] : []),
      h('code', {}, entry.action),
    ),
    hasArgs ? editor.area : '',
    problem,
    answer.element,
  );
  return { card, answer, editor, run };
}
