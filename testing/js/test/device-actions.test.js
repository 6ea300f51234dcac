// @ts-check
// The host's device actions, as `device.actions` lists them, against every place that describes
// them: the web types (web/types/device.d.ts), the kit's typed functions (testing/js/device.js and
// its declaration in testing/js/index.d.ts) and the tables of docs/protocol.md. Any difference of
// names, journaling, arguments, their types or which are required fails, named by its place.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Device } from '../index.js';
import {
  argsOfCell,
  declaredActions,
  differences,
  documentationDifferences,
  keyOf,
  kitGroups,
  programOf,
  shapeOfForm,
} from './action-shapes.js';
import { hostWithClient } from './helpers.js';

/** @typedef {import('../index.js').DeviceActionInfo} DeviceActionInfo */
/** @typedef {import('./action-shapes.js').Shape} Shape */

const root = join(dirname(fileURLToPath(import.meta.url)), '../../..');
const DEVICE_TYPES = join(root, 'web/types/device.d.ts');
const KIT_TYPES = join(root, 'testing/js/index.d.ts');
const PROTOCOL = join(root, 'docs/protocol.md');

/** @param {string} name */
const groupOf = (name) => name.slice(0, name.indexOf('.'));

/**
 * Every difference between the host's actions and the declarations of `program`.
 * @param {DeviceActionInfo[]} actions @param {import('typescript').Program} program
 */
function declarationDifferences(actions, program) {
  const found = [];
  const declared = declaredActions(program, DEVICE_TYPES);
  for (const action of actions) {
    const entry = declared.get(action.name);
    if (!entry) {
      found.push(`device.d.ts: DeviceActions lacks ${action.name}`);
      continue;
    }
    if (entry.journaled !== action.journaled) {
      found.push(`device.d.ts: ${action.name}: journaled is ${action.journaled}`);
    }
    const ours = shapeOfForm(action.args);
    found.push(...differences(ours, entry.args, `device.d.ts: ${action.name}: args`, 'the type'));
  }
  for (const name of declared.keys()) {
    if (!actions.some((action) => action.name === name)) {
      found.push(`device.d.ts: DeviceActions has ${name}, which the host has not`);
    }
  }

  const groups = kitGroups(program, KIT_TYPES);
  for (const action of actions) {
    const group = groupOf(action.name);
    const functions = groups.get(group);
    if (!functions) {
      found.push(`index.d.ts: Device has no group "${group}" (for ${action.name})`);
      continue;
    }
    const parameter = functions.get(action.name.slice(group.length + 1));
    if (!parameter) {
      found.push(`index.d.ts: Device.${group} has no function for ${action.name}`);
      continue;
    }
    // The kit's functions take what device.d.ts declares, which is held to the host above.
    const entry = declared.get(action.name);
    if (entry) {
      found.push(
        ...differences(
          entry.args,
          parameter,
          `index.d.ts: ${action.name}`,
          'the kit',
          'device.d.ts',
        ),
      );
    }
  }
  for (const [group, functions] of groups) {
    if (!actions.some((action) => groupOf(action.name) === group)) {
      found.push(`index.d.ts: Device has a group "${group}" of no action of the host`);
    }
    for (const name of functions.keys()) {
      if (!actions.some((action) => action.name === `${group}.${name}`)) {
        found.push(`index.d.ts: Device.${group}.${name} runs no action of the host`);
      }
    }
  }
  return found;
}

describe('the device actions the host lists', () => {
  const running = hostWithClient();
  /** @type {DeviceActionInfo[]} */
  let actions = [];
  before(async () => {
    ({ actions } = await running.client.device.run('device.actions'));
  });

  test('are sorted by name, each with its form, an example and a description', () => {
    assert.ok(actions.length > 0);
    const names = actions.map((action) => action.name);
    assert.deepEqual(names, [...names].sort());
    for (const action of actions) {
      assert.match(action.name, /^[a-zA-Z]+\.[a-zA-Z]+$/);
      assert.equal(typeof action.journaled, 'boolean', action.name);
      assert.equal(typeof action.args, 'object', action.name);
      assert.equal(typeof action.example, 'object', action.name);
      assert.ok(action.description.length > 0, action.name);
    }
    assert.ok(names.includes('device.actions'));
  });

  test('are what web/types/device.d.ts and the kit declare', () => {
    const program = programOf([DEVICE_TYPES, KIT_TYPES]);
    assert.deepEqual(declarationDifferences(actions, program), []);
  });

  test('each has a function of the kit, which runs it', async () => {
    /** @type {Array<[string, object]>} */
    const ran = [];
    const device = new Device(async (action, args) => {
      ran.push([action, args]);
    });
    const groups = /** @type {Record<string, any>} */ (/** @type {unknown} */ (device));
    for (const action of actions) {
      const group = groupOf(action.name);
      assert.equal(typeof groups[group], 'object', `the kit's Device has no group "${group}"`);
      await groups[group][action.name.slice(group.length + 1)](action.example);
    }
    assert.deepEqual(
      ran,
      actions.map((action) => [action.name, action.example]),
    );
  });

  test('are what the tables of docs/protocol.md say', async () => {
    const markdown = await readFile(PROTOCOL, 'utf8');
    assert.deepEqual(documentationDifferences(actions, markdown, 'docs/protocol.md'), []);
  });
});

// The check itself, on small sides that differ from a host's list in one thing each.
describe('the registry check', () => {
  /** @type {DeviceActionInfo[]} */
  const actions = [
    {
      name: 'probe.read',
      journaled: false,
      args: { type: 'object', properties: {} },
      example: {},
      description: 'Reads the probes.',
    },
    {
      name: 'probe.send',
      journaled: true,
      args: {
        type: 'object',
        properties: {
          to: { type: ['string', 'null'] },
          count: { type: 'integer' },
          mode: { type: 'string', enum: ['fast', 'slow'] },
          note: {
            type: 'object',
            properties: {
              id: { type: 'string' },
              tags: { type: 'array', items: { type: 'string' } },
            },
            required: ['id'],
          },
        },
        required: ['to', 'mode'],
      },
      example: { to: 'x', mode: 'fast' },
      description: 'Sends a probe.',
    },
  ];
  const types = (/** @type {string} */ send, /** @type {string} */ journaled = 'true') => `
    export interface DeviceActions {
      'probe.send': { args: ${send}; data: void; journaled: ${journaled} };
      'probe.read': { args: Record<string, never>; data: void; journaled: false };
    }`;
  const kit = (/** @type {string} */ groups) => `
    import type { DeviceActions } from '../../web/types/device.js';
    type ActionGroup<G extends string> = {
      [A in keyof DeviceActions as A extends \`\${G}.\${infer M}\` ? M : never]:
        (args: DeviceActions[A]['args']) => Promise<void>;
    };
    export declare class Device { ${groups} }`;
  const SEND =
    "{ to: string | null; count?: number; mode: 'fast' | 'slow'; " +
    'note?: { id: string; tags?: string[] } }';
  /** @param {string} deviceTypes @param {string} [kitTypes] */
  const check = (deviceTypes, kitTypes = kit("readonly probe: ActionGroup<'probe'>;")) =>
    declarationDifferences(
      actions,
      programOf([DEVICE_TYPES, KIT_TYPES], { [DEVICE_TYPES]: deviceTypes, [KIT_TYPES]: kitTypes }),
    );

  test('finds declarations that agree, and each kind of difference by its place', () => {
    assert.deepEqual(check(types(SEND)), []);
    const cases = [
      [SEND.replace('count?', 'count'), /probe\.send: args\.count: the host has it optional/],
      [SEND.replace('to: string | null', 'to: string'), /args\.to: the host takes string or null/],
      [SEND.replace(" | 'slow'", ''), /args\.mode: the host takes "fast" \| "slow"/],
      [SEND.replace('id: string', 'id: number'), /args\.note\.id: the host takes string/],
      [SEND.replace('tags?: string[]', 'tags?: number[]'), /args\.note\.tags\[\]/],
      [SEND.replace('count?: number; ', ''), /args\.count: the host reads it/],
      [
        SEND.replace('mode:', 'extra?: string; mode:'),
        /args\.extra: the type has it; the host does not/,
      ],
    ];
    for (const [send, expected] of cases) {
      const found = check(types(/** @type {string} */ (send)));
      assert.equal(found.length, 1, `${send}: ${found.join('; ')}`);
      assert.match(found[0], /** @type {RegExp} */ (expected));
    }
    assert.deepEqual(check(types(SEND, 'false')), ['device.d.ts: probe.send: journaled is true']);
    assert.match(check(types(SEND), kit('')).join('\n'), /Device has no group "probe"/);
    assert.match(
      check(
        types(SEND),
        kit("readonly probe: ActionGroup<'probe'>; readonly other: ActionGroup<'other'>;"),
      ).join('\n'),
      /group "other" of no action/,
    );
  });

  test('reads the tables of the documentation and finds each kind of difference', () => {
    const table = (/** @type {string[]} */ rows) =>
      [
        '| action | journaled | args | description |',
        '|---|---|---|---|',
        ...rows,
        '',
        '| action | args | effect |',
        '|---|---|---|',
        '| `probe.read` | none | nothing |',
      ].join('\n');
    const read = '| `probe.read` | no | none | Reads the probes. |';
    const send =
      '| `probe.send` | yes | `{"to": string or null, "count"?: integer, ' +
      '"mode": "fast" \\| "slow", "note"?: {"id": string, …}}` | Sends a probe. |';
    assert.deepEqual(documentationDifferences(actions, table([read, send]), 'p.md'), []);
    const cases = [
      [[send, read], /not sorted by name/],
      [[read], /lacks probe\.send/],
      [[read, send.replace('| yes |', '| no |')], /journaled is yes/],
      [
        [read, send.replace('"count"?: integer', '"count"?: number')],
        /args\.count: the host takes integer/,
      ],
      [[read, send.replace('"to": string or null, ', '')], /args\.to: the host reads it/],
      [[read, send.replace('Sends a probe.', 'Sends.')], /the description is "Sends a probe\."/],
      [[read.replace('none', '`{"x": bool}`'), send], /args\.x: the table has it/],
    ];
    for (const [rows, expected] of cases) {
      const found = documentationDifferences(
        actions,
        table(/** @type {string[]} */ (rows)),
        'p.md',
      );
      assert.ok(found.length > 0, String(rows));
      assert.match(found.join('\n'), /** @type {RegExp} */ (expected));
    }
    assert.match(
      documentationDifferences(
        actions,
        `${table([read, send])}\n| \`probe.gone\` | none | x |`,
        'p.md',
      ).join('\n'),
      /probe\.gone: the host has no such action/,
    );
  });

  test('reads the forms of the tables', () => {
    /** @type {Array<[string, string]>} */
    const cases = [
      ['none', '{}'],
      ['`{"url"?: string}`, default 200', '{url?:string}'],
      ['`{"limit"?: integer ≥ 1}`', '{limit?:integer}'],
      [
        '`{"hex": string}` or `{"string": string}` or `{}`',
        '{hex:string} or {string:string} or {}',
      ],
      ['`{"ids": [notification], "token": hex or null}`', '{ids:[object],token:null or string}'],
      ['`{"action": "default" | "dismiss" | string}`', '{action:string}'],
      ['`{"values": {key: string}}`', '{values:object}'],
    ];
    for (const [cell, key] of cases) assert.equal(keyOf(argsOfCell(cell)), key, cell);
    assert.throws(() => argsOfCell('also `"detail"?: string`'), /names no arguments/);
  });
});
