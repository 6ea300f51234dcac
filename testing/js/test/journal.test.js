// @ts-check
// Reading the journal and waiting for entries, against the host; and the matching rule.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { holds } from '../wait.js';
import { hostWithClient } from './helpers.js';

describe('the journal', () => {
  const running = hostWithClient();

  test('reads every matching entry across pages, from a mark on', async () => {
    const { journal, plugins } = running.client;
    const mark = await journal.mark();
    assert.ok(mark > 0, 'the start-up is journaled');
    // More than one page of the kit's reads.
    await Promise.all(
      Array.from({ length: 600 }, (_, i) =>
        plugins.FirebaseAnalytics.logEvent({ name: `bulk_${i}` }),
      ),
    );
    await plugins.FirebaseAnalytics.setUserId({ userId: 'u1' });
    const events = await journal.entries(
      { component: 'analytics', op: 'logEvent' },
      { since: mark },
    );
    assert.equal(events.length, 600);
    assert.deepEqual(
      events.slice(0, 2).map((entry) => entry.args.name),
      ['bulk_0', 'bulk_1'],
    );
    assert.ok(events.every((entry, i) => i === 0 || entry.sequence > events[i - 1].sequence));
    assert.deepEqual(
      (await journal.entries({ args: { userId: 'u1' } }, { since: mark })).map((entry) => entry.op),
      ['setUserId'],
    );
    const page = await journal.read({ component: 'analytics', limit: 2 });
    assert.equal(page.entries.length, 2);
    assert.equal(page.more, true);
    assert.equal((await journal.entries({}, { since: await journal.mark() })).length, 0);
  });

  test('waits for an entry that comes, or names what it waited for and what it saw', async () => {
    const { journal, plugins } = running.client;
    const since = await journal.mark();
    const waited = journal.waitFor(
      { component: 'analytics', op: 'logEvent', args: { parameters: { cart: { items: 2 } } } },
      { since },
    );
    await plugins.FirebaseAnalytics.logEvent({ name: 'checkout', params: { cart: { items: 1 } } });
    await plugins.FirebaseAnalytics.logEvent({
      name: 'checkout',
      params: { cart: { items: 2, total: 9 } },
    });
    assert.equal((await waited).args.name, 'checkout');
    assert.equal(
      (
        await journal.waitFor({
          where: (entry) => entry.op === 'logEvent' && entry.sequence > since,
        })
      ).args.name,
      'checkout',
    );

    await assert.rejects(
      journal.waitFor({ component: 'analytics', op: 'setUserId' }, { since, timeoutMs: 200 }),
      /^TimeoutError: timed out after 200 ms waiting for the journal entry \{"component":"analytics","op":"setUserId"\}; the last entries that did not match:\n {2}#\d+ analytics logEvent \{"name":"checkout"/,
    );
    await assert.rejects(
      journal.waitFor({ component: 'nothing' }, { timeoutMs: 100 }),
      /; no nothing entry came$/,
    );
  });

  test("clears the host's journal, and the sequence goes on", async () => {
    const { client } = running;
    const before = await client.journal.mark();
    await client.journal.clear();
    await client.plugins.FirebaseAnalytics.setUserId({ userId: 'after-clear' });
    const entries = await client.journal.entries();
    assert.equal(entries.length, 1);
    assert.ok(entries[0].sequence > before);
  });
});

test('an entry holds what a match expects: objects key by key, arrays and the rest exactly', () => {
  /** @type {Array<[unknown, unknown, boolean]>} */
  const cases = [
    [{ a: 1, b: 2 }, { a: 1 }, true],
    [{ a: { b: { c: 1, d: 2 } } }, { a: { b: { c: 1 } } }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: null }, { a: null }, true],
    [{ a: null }, { a: {} }, false],
    [{ a: [1, 2] }, { a: [1, 2] }, true],
    [{ a: [1, 2] }, { a: [1] }, false],
    [{ a: [{ x: 1, y: 2 }] }, { a: [{ x: 1 }] }, true],
    [{ a: [1] }, { a: { 0: 1 } }, false],
    [{ a: '1' }, { a: 1 }, false],
    [{ a: NaN }, { a: NaN }, true],
    ['text', 'text', true],
  ];
  for (const [actual, expected, result] of cases) {
    assert.equal(
      holds(actual, expected),
      result,
      `${JSON.stringify(actual)} holds ${JSON.stringify(expected)}`,
    );
  }
});
