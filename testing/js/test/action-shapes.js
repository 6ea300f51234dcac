// @ts-check
// What the registry check compares: the host's device actions as `device.actions` lists them,
// against the TypeScript declarations (web/types/device.d.ts, the kit's Device in
// testing/js/index.d.ts) and the tables of docs/protocol.md. Each side is read into shapes (which
// members, of which types, which required), and a difference is told by its place.
import ts from 'typescript';

/**
 * A type as the sides can say it. `integer` stands for itself only in the documentation: the
 * declarations say `number`. An object without `members` takes any members; with them, only
 * those and, when `others` is given, any other of that shape.
 * @typedef {{kind: 'any'} | {kind: 'string', choices?: string[]} | {kind: 'boolean'}
 *   | {kind: 'number'} | {kind: 'integer'} | {kind: 'null'} | {kind: 'array', items: Shape}
 *   | {kind: 'object', members?: Map<string, Member>, others?: Shape}
 *   | {kind: 'union', of: Shape[]}} Shape
 * @typedef {{required: boolean, shape: Shape}} Member
 * @typedef {import('../index.js').ArgForm} ArgForm
 * @typedef {import('../index.js').DeviceActionInfo} DeviceActionInfo
 */

/** @type {Shape} */
const ANY = { kind: 'any' };
/** @type {Shape} */
const ANY_OBJECT = { kind: 'object' };

/**
 * An object of `members`, and of any others of the shape `others`: with no members and any
 * others, any object.
 * @param {Map<string, Member>} members @param {Shape} [others] @returns {Shape}
 */
function objectOf(members, others) {
  if (!others) return { kind: 'object', members };
  if (members.size === 0 && others.kind === 'any') return ANY_OBJECT;
  return { kind: 'object', members, others };
}

/**
 * A union of `shapes`, flattened; one shape stands alone.
 * @param {Shape[]} shapes @returns {Shape}
 */
function union(shapes) {
  const flat = shapes.flatMap((shape) => (shape.kind === 'union' ? shape.of : [shape]));
  return flat.length === 1 ? flat[0] : { kind: 'union', of: flat };
}

/**
 * The shape of a registry form. `depth` limits how deep objects keep their members (the
 * documentation's tables name only the top level's); `integers` keeps integer apart from number.
 * @param {ArgForm} form @param {{depth?: number, integers?: boolean}} [how]
 * @returns {Shape}
 */
export function shapeOfForm(form, { depth = Infinity, integers = false } = {}) {
  const inner = { depth: depth - 1, integers };
  if (form.oneOf) return union(form.oneOf.map((each) => shapeOfForm(each, { depth, integers })));
  const types = form.type === undefined ? [] : Array.isArray(form.type) ? form.type : [form.type];
  if (types.length === 0) return ANY;
  return union(
    types.map((type) => {
      switch (type) {
        case 'string':
          return form.enum ? { kind: 'string', choices: [...form.enum] } : { kind: 'string' };
        case 'integer':
          return { kind: integers ? 'integer' : 'number' };
        case 'array':
          return { kind: 'array', items: form.items ? shapeOfForm(form.items, inner) : ANY };
        case 'object': {
          if (depth <= 0 || (!form.properties && !form.additionalProperties)) return ANY_OBJECT;
          const required = new Set(form.required ?? []);
          /** @type {Map<string, Member>} */
          const members = new Map(
            Object.entries(form.properties ?? {}).map(([name, member]) => [
              name,
              { required: required.has(name), shape: shapeOfForm(member, inner) },
            ]),
          );
          const others = form.additionalProperties
            ? shapeOfForm(form.additionalProperties, inner)
            : undefined;
          return objectOf(members, others);
        }
        default:
          return /** @type {Shape} */ ({ kind: type });
      }
    }),
  );
}

/**
 * A key that two shapes share exactly when they are the same.
 * @param {Shape} shape @returns {string}
 */
export function keyOf(shape) {
  switch (shape.kind) {
    case 'string':
      return shape.choices ? `(${[...shape.choices].sort().join('|')})` : 'string';
    case 'array':
      return `[${keyOf(shape.items)}]`;
    case 'object': {
      if (!shape.members) return 'object';
      const members = [...shape.members.entries()]
        .sort(([a], [b]) => (a < b ? -1 : 1))
        .map(([name, member]) => `${name}${member.required ? '' : '?'}:${keyOf(member.shape)}`);
      if (shape.others) members.push(`*:${keyOf(shape.others)}`);
      return `{${members.join(',')}}`;
    }
    case 'union':
      return [...new Set(shape.of.map(keyOf))].sort().join(' or ');
    default:
      return shape.kind;
  }
}

/**
 * A short text of a shape for a report.
 * @param {Shape} shape @returns {string}
 */
export function textOf(shape) {
  switch (shape.kind) {
    case 'string':
      return shape.choices
        ? shape.choices.map((choice) => JSON.stringify(choice)).join(' | ')
        : 'string';
    case 'array':
      return `[${textOf(shape.items)}]`;
    case 'object': {
      if (!shape.members) return 'object';
      const members = [...shape.members.entries()].map(
        ([name, member]) => `${JSON.stringify(name)}${member.required ? '' : '?'}`,
      );
      if (shape.others) members.push(`…: ${textOf(shape.others)}`);
      return `{${members.join(', ')}}`;
    }
    case 'union':
      return shape.of.map(textOf).join(' or ');
    default:
      return shape.kind;
  }
}

/**
 * Where `theirs` (what `side` says) differs from `ours` (what `us` says: the host by default), each
 * difference by its place below `place`; none when they agree.
 * @param {Shape} ours @param {Shape} theirs @param {string} place @param {string} side
 * @param {string} [us]
 * @returns {string[]}
 */
export function differences(ours, theirs, place, side, us = 'the host') {
  if (keyOf(ours) === keyOf(theirs)) return [];
  if (ours.kind === 'object' && theirs.kind === 'object' && ours.members && theirs.members) {
    /** @type {string[]} */
    const found = [];
    for (const [name, member] of ours.members) {
      const other = theirs.members.get(name);
      const at = `${place}.${name}`;
      if (!other) {
        found.push(
          `${at}: ${us} reads it (${member.required ? 'required' : 'optional'}); ${side} lacks it`,
        );
        continue;
      }
      if (member.required !== other.required) {
        found.push(
          `${at}: ${us} has it ${member.required ? 'required' : 'optional'}, ${side} ` +
            `${other.required ? 'required' : 'optional'}`,
        );
      }
      found.push(...differences(member.shape, other.shape, at, side, us));
    }
    for (const name of theirs.members.keys()) {
      if (!ours.members.has(name)) found.push(`${place}.${name}: ${side} has it; ${us} does not`);
    }
    if (
      keyOf(ours.others ?? ANY) !== keyOf(theirs.others ?? ANY) ||
      !ours.others !== !theirs.others
    ) {
      found.push(
        `${place}: other members: ${us} takes ${ours.others ? textOf(ours.others) : 'none'}, ` +
          `${side} ${theirs.others ? textOf(theirs.others) : 'none'}`,
      );
    }
    return found;
  }
  if (ours.kind === 'array' && theirs.kind === 'array') {
    return differences(ours.items, theirs.items, `${place}[]`, side, us);
  }
  return [`${place}: ${us} takes ${textOf(ours)}; ${side} says ${textOf(theirs)}`];
}

// ---- TypeScript declarations.

/** Source files read from disk, by name: a check that makes many programs parses each once. */
const parsed = new Map();

/**
 * A program of `roots`, where `files` (absolute paths) stand in for what is on disk.
 * @param {string[]} roots @param {Record<string, string>} [files]
 */
export function programOf(roots, files = {}) {
  /** @type {ts.CompilerOptions} */
  const options = {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.NodeNext,
    moduleResolution: ts.ModuleResolutionKind.NodeNext,
    types: [],
  };
  const host = ts.createCompilerHost(options);
  const { getSourceFile, fileExists, readFile } = host;
  host.fileExists = (name) => name in files || fileExists.call(host, name);
  host.readFile = (name) => (name in files ? files[name] : readFile.call(host, name));
  host.getSourceFile = (name, language, ...rest) => {
    if (name in files) return ts.createSourceFile(name, files[name], language);
    if (!parsed.has(name)) parsed.set(name, getSourceFile.call(host, name, language, ...rest));
    return parsed.get(name);
  };
  return ts.createProgram(roots, options, host);
}

/**
 * The shape of a TypeScript type: `undefined` (of an optional member) is left out, `true | false`
 * is boolean, string literals are choices and `string & {}` any string.
 * @param {ts.TypeChecker} checker @param {ts.Type} type @returns {Shape}
 */
export function shapeOfType(checker, type) {
  const flags = type.getFlags();
  if (flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return ANY;
  if (type.isUnion()) {
    const parts = type.types.filter((part) => !(part.getFlags() & ts.TypeFlags.Undefined));
    const shapes = parts.map((part) => shapeOfType(checker, part));
    // A type that holds any string takes the literals too.
    const open = shapes.some((shape) => shape.kind === 'string' && !shape.choices);
    const choices = shapes.flatMap((shape) =>
      shape.kind === 'string' && shape.choices ? shape.choices : [],
    );
    /** @type {Shape[]} */
    const merged = [];
    if (open) merged.push({ kind: 'string' });
    else if (choices.length > 0) merged.push({ kind: 'string', choices });
    let boolean = false;
    for (const shape of shapes) {
      if (shape.kind === 'string') continue;
      if (shape.kind === 'boolean') {
        if (boolean) continue;
        boolean = true;
      }
      merged.push(shape);
    }
    return union(merged);
  }
  if (type.isIntersection()) {
    if (type.types.some((part) => part.getFlags() & ts.TypeFlags.String)) return { kind: 'string' };
    throw new Error(`an intersection that is no string: ${checker.typeToString(type)}`);
  }
  if (type.isStringLiteral()) return { kind: 'string', choices: [type.value] };
  if (flags & ts.TypeFlags.String) return { kind: 'string' };
  if (flags & (ts.TypeFlags.Number | ts.TypeFlags.NumberLiteral)) return { kind: 'number' };
  if (flags & (ts.TypeFlags.Boolean | ts.TypeFlags.BooleanLiteral)) return { kind: 'boolean' };
  if (flags & ts.TypeFlags.Null) return { kind: 'null' };
  if (flags & ts.TypeFlags.NonPrimitive) return ANY_OBJECT;
  if (checker.isArrayType(type)) {
    const [item] = checker.getTypeArguments(/** @type {ts.TypeReference} */ (type));
    return { kind: 'array', items: shapeOfType(checker, item) };
  }
  if (flags & ts.TypeFlags.Object) {
    /** @type {Map<string, Member>} */
    const members = new Map();
    for (const property of checker.getPropertiesOfType(type)) {
      members.set(property.getName(), {
        required: !(property.getFlags() & ts.SymbolFlags.Optional),
        shape: shapeOfType(checker, checker.getTypeOfSymbol(property)),
      });
    }
    const index = checker.getIndexInfoOfType(type, ts.IndexKind.String);
    // Record<string, never>, the type of no arguments, takes no other member.
    if (!index || index.type.getFlags() & ts.TypeFlags.Never) return objectOf(members);
    return objectOf(members, shapeOfType(checker, index.type));
  }
  throw new Error(`a type the check does not know: ${checker.typeToString(type)}`);
}

/**
 * The exported declaration `name` of `file`, with the program's checker.
 * @param {ts.Program} program @param {string} file @param {string} name
 */
export function exported(program, file, name) {
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  if (!source) throw new Error(`${file} is not part of the program`);
  const module = checker.getSymbolAtLocation(source);
  const symbol = module && checker.getExportsOfModule(module).find((s) => s.getName() === name);
  if (!symbol) throw new Error(`${file} exports no ${name}`);
  return { checker, symbol };
}

/**
 * The device actions as `DeviceActions` of device.d.ts declares them.
 * @param {ts.Program} program @param {string} file
 * @returns {Map<string, {args: Shape, journaled: boolean | undefined}>}
 */
export function declaredActions(program, file) {
  const { checker, symbol } = exported(program, file, 'DeviceActions');
  const out = new Map();
  for (const action of checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(symbol))) {
    const entry = checker.getTypeOfSymbol(action);
    const args = entry.getProperty('args');
    const journaled = entry.getProperty('journaled');
    const flag = journaled && checker.getTypeOfSymbol(journaled);
    out.set(action.getName(), {
      args: args ? shapeOfType(checker, checker.getTypeOfSymbol(args)) : ANY,
      journaled: flag
        ? checker.typeToString(flag) === 'true'
          ? true
          : checker.typeToString(flag) === 'false'
            ? false
            : undefined
        : undefined,
    });
  }
  return out;
}

/**
 * The kit's typed functions: for each action group of the class `Device`, the name of each of its
 * functions with the shape of its argument.
 * @param {ts.Program} program @param {string} file
 * @returns {Map<string, Map<string, Shape>>}
 */
export function kitGroups(program, file) {
  const { checker, symbol } = exported(program, file, 'Device');
  const out = new Map();
  for (const property of checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(symbol))) {
    const type = checker.getTypeOfSymbol(property);
    if (type.aliasSymbol?.getName() !== 'ActionGroup') continue;
    const functions = new Map();
    for (const run of checker.getPropertiesOfType(type)) {
      const [signature] = checker.getTypeOfSymbol(run).getCallSignatures();
      const [parameter] = signature?.getParameters() ?? [];
      functions.set(
        run.getName(),
        parameter ? shapeOfType(checker, checker.getTypeOfSymbol(parameter)) : ANY,
      );
    }
    out.set(property.getName(), functions);
  }
  return out;
}

// ---- The documentation's tables.

/**
 * The cells of a table row: split at each `|` that is not escaped, which then stands for itself.
 * @param {string} line
 */
function cells(line) {
  const inner = line.trim().replace(/^\|/, '').replace(/\|$/, '');
  return inner.split(/(?<!\\)\|/).map((cell) => cell.replace(/\\\|/g, '|').trim());
}

/**
 * Every table of `markdown` whose header has the columns `action` and `args`: its header's
 * columns and its rows, each with the line it is on.
 * @param {string} markdown
 * @returns {Array<{columns: string[], rows: Array<{line: number, cells: string[]}>}>}
 */
export function actionTables(markdown) {
  const lines = markdown.split('\n');
  const tables = [];
  for (let i = 0; i + 1 < lines.length; ++i) {
    if (!lines[i].startsWith('|') || !/^\|[-| :]+\|$/.test(lines[i + 1].trim())) continue;
    const columns = cells(lines[i]);
    if (columns[0] !== 'action' || !columns.includes('args')) continue;
    const rows = [];
    for (i += 2; i < lines.length && lines[i].startsWith('|'); ++i) {
      rows.push({ line: i + 1, cells: cells(lines[i]) });
    }
    tables.push({ columns, rows });
  }
  return tables;
}

/**
 * Splits `text` at each `separator` outside brackets and quotes.
 * @param {string} text @param {string} separator
 */
function splitTop(text, separator) {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === '{' || c === '[' || c === '(')) ++depth;
    else if (!quoted && (c === '}' || c === ']' || c === ')')) --depth;
    else if (!quoted && depth === 0 && text.startsWith(separator, i)) {
      parts.push(text.slice(start, i));
      start = i + separator.length;
      i += separator.length - 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((part) => part.trim());
}

/** The words of the documentation that name a shape of their own. */
const WORDS = /** @type {Record<string, Shape>} */ ({
  string: { kind: 'string' },
  text: { kind: 'string' },
  hex: { kind: 'string' },
  bool: { kind: 'boolean' },
  integer: { kind: 'integer' },
  number: { kind: 'number' },
  null: { kind: 'null' },
  object: ANY_OBJECT,
  notification: ANY_OBJECT,
  message: ANY_OBJECT,
  template: ANY_OBJECT,
});

/**
 * The shape of an argument's type as a table writes it: `string or null`, `"a" | "b"`,
 * `[string]`, `{key: string}`, `integer ≥ 1`. Objects below the top level are objects alone.
 * @param {string} text @returns {Shape}
 */
function docShape(text) {
  return union(
    splitTop(text, ' or ').map((alternative) => {
      if (alternative.startsWith('{')) return ANY_OBJECT;
      if (alternative.startsWith('[')) {
        return {
          kind: 'array',
          items: docShape(alternative.slice(1, alternative.lastIndexOf(']'))),
        };
      }
      const choices = splitTop(alternative, '|');
      if (choices.length > 1 || /^"[^"]*"$/.test(alternative)) {
        if (choices.includes('string')) return { kind: 'string' };
        return { kind: 'string', choices: choices.map((choice) => JSON.parse(choice)) };
      }
      const word = alternative.split(/[\s(]/)[0];
      const shape = WORDS[word];
      if (!shape) throw new Error(`the type "${alternative}" is not in the tables' words`);
      return shape;
    }),
  );
}

/**
 * The shape of an `args` cell: `none`, or `{"name"?: type, ...}` (several joined by `or`); what
 * follows the arguments (`, default 200`) is left out.
 * @param {string} cell @returns {Shape}
 */
export function argsOfCell(cell) {
  const text = cell.replace(/`/g, '').trim();
  if (/^none\b/.test(text)) return { kind: 'object', members: new Map() };
  const objects = [];
  for (const alternative of splitTop(text, ' or ')) {
    const close = alternative.startsWith('{') ? closing(alternative) : -1;
    if (close < 0) throw new Error(`"${cell}" names no arguments: "none" or {…}`);
    const body = alternative.slice(1, close).trim();
    /** @type {Map<string, Member>} */
    const members = new Map();
    for (const member of body === '' ? [] : splitTop(body, ',')) {
      const match = /^"([^"]+)"(\?)?:\s*(.+)$/s.exec(member);
      if (!match) throw new Error(`"${member}" of "${cell}" is no "name"?: type`);
      members.set(match[1], { required: !match[2], shape: docShape(match[3].trim()) });
    }
    objects.push(/** @type {Shape} */ ({ kind: 'object', members }));
  }
  return union(objects);
}

/**
 * The index of the bracket that closes the one `text` starts with.
 * @param {string} text
 */
function closing(text) {
  let depth = 0;
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    if (text[i] === '"') quoted = !quoted;
    else if (!quoted && text[i] === '{') ++depth;
    else if (!quoted && text[i] === '}' && --depth === 0) return i;
  }
  return -1;
}

/**
 * Every difference between the host's actions and the tables of `markdown`. The table with the
 * column `journaled` lists every action, sorted by name, with its arguments, whether it is
 * journaled and its description; any other table of actions with arguments names registered
 * actions with their arguments.
 * @param {DeviceActionInfo[]} actions @param {string} markdown @param {string} file
 * @returns {string[]}
 */
export function documentationDifferences(actions, markdown, file) {
  const byName = new Map(actions.map((action) => [action.name, action]));
  const found = [];
  const tables = actionTables(markdown);
  const full = tables.filter((table) => table.columns.includes('journaled'));
  if (full.length !== 1) {
    return [
      `${file}: ${full.length} tables of actions with a "journaled" column; one lists them all`,
    ];
  }
  const [reference] = full;
  const listed = reference.rows.map((row) => row.cells[0].replace(/`/g, ''));
  const names = actions.map((action) => action.name);
  if (listed.join('\n') !== names.join('\n')) {
    for (const name of names) {
      if (!listed.includes(name)) found.push(`${file}: the table of every action lacks ${name}`);
    }
    for (const name of listed) {
      if (!byName.has(name))
        found.push(`${file}: the table of every action lists ${name}, which the host has not`);
    }
    if (found.length === 0) found.push(`${file}: the table of every action is not sorted by name`);
  }
  const column = (/** @type {string} */ name) => reference.columns.indexOf(name);
  for (const row of reference.rows) {
    const action = byName.get(row.cells[0].replace(/`/g, ''));
    if (!action) continue;
    const at = `${file}:${row.line}: ${action.name}`;
    const journaled = row.cells[column('journaled')];
    if (journaled !== (action.journaled ? 'yes' : 'no')) {
      found.push(
        `${at}: journaled is ${action.journaled ? 'yes' : 'no'}, the table says "${journaled}"`,
      );
    }
    const description = column('description');
    if (description >= 0 && row.cells[description] !== action.description) {
      found.push(`${at}: the description is "${action.description}"`);
    }
  }
  for (const table of tables) {
    const args = table.columns.indexOf('args');
    for (const row of table.rows) {
      const name = row.cells[0].replace(/`/g, '');
      const at = `${file}:${row.line}: ${name}`;
      const action = byName.get(name);
      if (!action) {
        if (table !== reference) found.push(`${at}: the host has no such action`);
        continue;
      }
      /** @type {Shape} */
      let documented;
      try {
        documented = argsOfCell(row.cells[args]);
      } catch (error) {
        found.push(`${at}: ${error instanceof Error ? error.message : String(error)}`);
        continue;
      }
      const ours = shapeOfForm(action.args, { depth: 1, integers: true });
      found.push(...differences(ours, documented, `${at}: args`, 'the table'));
    }
  }
  return found;
}
