// The smart album editor's value picker over a large library in mock mode: 100,000 files and
// 10,000 tags. The pop-up shows the first 100 tags, a typed text ranks them as the picker's
// rules say (the last segment first); the time from a keystroke to the painted list is printed
// (bench/frontend/smart_albums.mjs holds it to its target on the real back end).
import { test, run, withBrowser, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 30000;
const TAGS = 10000;

test('mock mode: the picker over 10,000 tags shows 100 and ranks by the last segment', async () => {
  // Tags "Group g|Tag n": every tenth one's own name starts with "sea", a few only hold it inside.
  const tags = Array.from({ length: TAGS }, (_, i) => {
    const name = i % 10 === 0 ? `Sea ${i}` : i % 97 === 0 ? `Oversea ${i}` : `Tag ${i}`;
    return { id: i + 1, name, count: 1, parent_id: null, path: `Group ${i % 50}|${name}`, source: null };
  });
  await withBrowser(async (context) => {
    const page = await openMockApp(context, {
      files: 100000, albums: [{ id: 1, name: 'Photos', path: '/photos' }],
      commands: { get_all_tags: tags, get_persons: [], list_collections: [], get_camera_info: [], get_lens_info: [], get_location_info: [],
        get_supported_format_extensions: { image: ['jpg'], raw: [], video: [], options: [{ value: 'jpg', label: 'JPG' }] } },
    });
    await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
    await page.click('[data-testid="rail-2"]');
    await page.click('[data-testid="smart-album-add"]');
    await page.waitForSelector('[data-testid="smart-edit-name"]', { timeout: TIMEOUT });
    // Five rules, one of each kind of value editor, for the screenshot.
    const rules = [['tag', 'has'], ['date_taken', 'between'], ['size', 'gt'], ['rating', 'gte'], ['camera', 'is']];
    for (let i = 0; i < rules.length; i++) {
      if (i > 0) await page.click('[data-testid="smart-edit-add-rule"]');
      await page.selectOption(`[data-testid="smart-rule-${i}"] [data-testid="rule-field"]`, rules[i][0]);
      await page.selectOption(`[data-testid="smart-rule-${i}"] [data-testid="rule-operator"]`, rules[i][1]);
    }
    await page.fill('[data-testid="smart-edit-name"]', 'Five rules');
    await keepScreenshot(page, 'smart-album-editor-five-rules');
    await page.click('[data-testid="smart-rule-1"] [data-testid="rule-date-start"] [data-testid="date-open"]');
    await page.waitForSelector('[data-testid="date-popup"]', { timeout: TIMEOUT });
    await keepScreenshot(page, 'smart-album-date-popup');
    // Escape closes the calendar, not the editor.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="date-popup"]', { state: 'detached', timeout: TIMEOUT });
    assert(await page.$('[data-testid="smart-edit-name"]'), 'the editor stays open');

    const row = '[data-testid="smart-rule-0"]';
    await page.click(`${row} [data-testid="picker-button"]`);
    await page.waitForSelector(`${row} [data-testid="picker-option"]`, { timeout: TIMEOUT });
    assertEqual(await page.$$eval(`${row} [data-testid="picker-option"]`, (e) => e.length), 100, 'options without text');
    const labels = () => page.$$eval(`${row} [data-testid="picker-option"]`, (e) => e.map((x) => x.textContent.trim()));
    assertEqual((await labels()).slice(0, 2), ['Group 0 › Sea 0', 'Group 1 › Tag 1'], 'the first tags in order');

    // Each keystroke to the list painted: the time from the key to the frame after the update.
    const times = [];
    for (const text of ['s', 'se', 'sea', 'sea 1', 'sea 12', 'sea 1', 'sea', 'o', 'ov', 'ove', 'over', 'overs', 'oversea']) {
      const ms = await page.evaluate(async (t) => {
        const box = document.querySelector('[data-testid="smart-rule-0"] [data-testid="picker-filter"]');
        const start = performance.now();
        box.value = t;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return performance.now() - start;
      }, text);
      times.push(ms);
    }
    await page.fill(`${row} [data-testid="picker-filter"]`, 'sea');
    const sea = await labels();
    assertEqual(sea.length, 100, 'at most 100 results');
    // Rank 1 (the last segment starts with "sea") before rank 4 (it holds "sea" inside).
    assert(sea.every((l) => / › Sea \d+$/.test(l)), `first the tags whose own name starts with "sea": ${sea.slice(-3)}`);
    await page.fill(`${row} [data-testid="picker-filter"]`, 'oversea 97');
    assertEqual((await labels())[0], 'Group 47 › Oversea 97', 'the exact last segment first');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assertEqual((await page.textContent(`${row} [data-testid="picker-button"]`)).trim(), 'Group 47 › Oversea 97', 'picked with Enter');
    times.sort((a, b) => a - b);
    const p95 = times[Math.min(times.length - 1, Math.floor(times.length * 0.95))];
    console.log(`picker keystroke to paint over ${TAGS} tags: median ${times[times.length >> 1].toFixed(1)} ms, p95 ${p95.toFixed(1)} ms`);
  });
});

await run();
