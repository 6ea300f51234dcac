// @ts-check
// Small DOM and text helpers shared by the console's panels.

/**
 * Creates an element. Attributes: `on<event>` functions become listeners, `true` an empty
 * attribute, `false`/`undefined` nothing.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, string | boolean | undefined | ((event: any) => void)>} [attributes]
 * @param {...(Node | string)} children
 * @returns {HTMLElementTagNameMap[K]}
 */
export function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (typeof value === 'function') element.addEventListener(key.slice(2), value);
    else if (value === true) element.setAttribute(key, '');
    else if (typeof value === 'string') element.setAttribute(key, value);
  }
  element.append(...children);
  return element;
}

/**
 * The element of the page that `selector` names, of the given type.
 * @template {Element} T
 * @param {string} selector @param {new () => T} type @returns {T}
 */
export function find(selector, type) {
  const element = document.querySelector(selector);
  if (!(element instanceof type)) throw new Error(`the page lacks ${selector}`);
  return element;
}

/** @param {unknown} value */
export function pretty(value) {
  return JSON.stringify(value, null, 2);
}

/**
 * `value` pretty-printed, each object and array of it foldable (a `details` open at first): the
 * element's text is exactly `pretty(value)`, so that it copies and reads as JSON.
 * @param {unknown} value
 */
export function jsonTree(value) {
  const tree = h('div', { class: 'json' });
  tree.append(jsonNode(value, '', '', '', true));
  return tree;
}

/** The end of a line: in the text, not drawn (each line is a block of its own). */
const lineEnd = () => h('span', { class: 'line-end' }, '\n');

/**
 * @param {unknown} value @param {string} indent @param {string} label `"key": ` or ''
 * @param {string} comma @param {boolean} last the tree's last line, which ends without a newline
 * @returns {HTMLElement}
 */
function jsonNode(value, indent, label, comma, last) {
  const children =
    typeof value === 'object' && value !== null
      ? Array.isArray(value)
        ? value.map((item) => /** @type {[string, unknown]} */ (['', item]))
        : Object.entries(value).map(([key, item]) => [`${JSON.stringify(key)}: `, item])
      : [];
  if (children.length === 0) {
    const text = JSON.stringify(value) ?? 'null';
    return h(
      'div',
      { class: 'json-line' },
      `${indent}${label}${text}${comma}`,
      ...(last ? [] : [lineEnd()]),
    );
  }
  const [open, close] = Array.isArray(value) ? ['[', ']'] : ['{', '}'];
  const inner = `${indent}  `;
  return h(
    'details',
    { class: 'json-fold', open: true },
    h('summary', { 'data-folded': `${close}${comma}` }, `${indent}${label}${open}`, lineEnd()),
    ...children.map(([key, item], index) =>
      jsonNode(item, inner, key, index < children.length - 1 ? ',' : '', false),
    ),
    h('div', { class: 'json-line' }, `${indent}${close}${comma}`, ...(last ? [] : [lineEnd()])),
  );
}

/** @param {unknown} value */
export function compact(value) {
  return JSON.stringify(value);
}

/** @param {unknown} error */
export function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}

/** A local wall-clock time with milliseconds: 14:03:07.123. @param {Date} date */
export function clockTime(date) {
  const pad = (/** @type {number} */ n, width = 2) => String(n).padStart(width, '0');
  const seconds = `${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${seconds}`;
}

/**
 * Puts `text` on the clipboard; resolves false when the page may not.
 * @param {string} text
 */
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Without the asynchronous clipboard (a page that is not focused, say): the old way.
    const area = h('textarea', { 'aria-hidden': 'true', class: 'offscreen' });
    area.value = text;
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    return copied;
  }
}

/**
 * A button that copies what `text` gives and says so for a moment.
 * @param {string} label @param {() => string} text @param {Record<string, string>} [attributes]
 */
export function copyButton(label, text, attributes = {}) {
  const button = h('button', { type: 'button', class: 'copy', ...attributes }, label);
  button.addEventListener('click', async () => {
    const copied = await copyText(text());
    button.textContent = copied ? 'Copied' : 'Copy failed';
    setTimeout(() => {
      button.textContent = label;
    }, 1200);
  });
  return button;
}

/**
 * Offers `text` (or its parts, joined) as a file download.
 * @param {string} name @param {string | string[]} text @param {string} type
 */
export function download(name, text, type) {
  const url = URL.createObjectURL(new Blob(typeof text === 'string' ? [text] : text, { type }));
  const link = h('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/** Storage that may be missing or full (private windows): reads null, writes are dropped. */
export const store = {
  /** @param {string} key */
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  /** @param {string} key @param {string | null} value null removes */
  set(key, value) {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch {
      // Not kept: the console works the same without it.
    }
  },
};

/**
 * A JSON editor: a textarea sized to its content, kept in local storage under `key`, with
 * Format and Reset buttons; Ctrl+Enter (or Cmd+Enter) runs `onRun`.
 * @param {{
 *   text: string,
 *   label: string,
 *   key?: string,
 *   onRun: () => void,
 *   onInput?: () => void,
 * }} options
 */
export function jsonEditor({ text, label, key, onRun, onInput }) {
  const area = h('textarea', { class: 'options', spellcheck: 'false', 'aria-label': label });
  const saved = key ? store.get(key) : null;
  area.value = saved ?? text;
  const fit = () => {
    area.rows = Math.min(14, Math.max(1, area.value.split('\n').length));
  };
  fit();
  area.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      onRun();
    }
  });
  area.addEventListener('input', () => {
    fit();
    if (key) store.set(key, area.value === text ? null : area.value);
    onInput?.();
  });
  const format = h(
    'button',
    { type: 'button', class: 'quiet format', title: 'Pretty-print the JSON' },
    'Format',
  );
  format.addEventListener('click', () => {
    try {
      set(pretty(JSON.parse(area.value)));
    } catch {
      onInput?.(); // the parse fault shows where the findings show
    }
  });
  const reset = h(
    'button',
    { type: 'button', class: 'quiet reset', title: 'Back to the example' },
    'Reset',
  );
  reset.addEventListener('click', () => set(text));
  /** @param {string} value */
  const set = (value) => {
    area.value = value;
    fit();
    if (key) store.set(key, value === text ? null : value);
    onInput?.();
  };
  return { area, format, reset, set, example: text };
}

/**
 * Parses an editor's JSON; {} for an empty one.
 * @param {HTMLTextAreaElement} area
 * @returns {{ok: true, value: any} | {ok: false, error: string}}
 */
export function parseJson(area) {
  const text = area.value.trim();
  if (text === '') return { ok: true, value: {} };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (error) {
    return { ok: false, error: `not valid JSON: ${messageOf(error)}` };
  }
}
