// Frame rate and present cost of both cards in each browser engine at three window sizes, over 4 s of the
// page's own clock after the first 30 frames. Run it on two cores as a phone or a small laptop has:
//   taskset -c 0,1 node bench/web_fps.mjs build-web/site    (CARDS_ENGINES=chromium,firefox,webkit)
// Needs tests/web's packages (tests/web/run.sh installs them). Not part of the tests: it only measures.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { enginesWanted, launchEngine } from '../tests/web/engines.mjs';
import { serveSite } from '../tests/web/site_server.mjs';

const site = process.argv[2];
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node bench/web_fps.mjs <the site folder, build-web/site>');
  process.exit(2);
}
const { server, base } = await serveSite(site);
for (const name of enginesWanted()) {
  const browser = await launchEngine(name);
  for (const [width, height] of [[800, 600], [1024, 768], [1600, 1200]])
    for (const card of ['florrin.html?autoplay&gentle', 'penwyn.html?autoplay']) {
      const page = await browser.newPage(base + card, width, height);
      await page.waitFor(() => (Module.presentStats?.presents ?? 0) >= 30, null, 20000);
      const result = await page.evaluate(() => new Promise(resolve => {
        const [from, start] = [Module.presentStats.presents, performance.now()];
        setTimeout(() => resolve({ frames: Module.presentStats.presents - from, ms: performance.now() - start,
                                   present: Module.presentStats.averageMs }), 4000);
      }));
      console.log(`${name} ${card.split('.')[0]} ${width}x${height}: ${(result.frames * 1000 / result.ms).toFixed(1)} ` +
                  `frames/s, present ${result.present.toFixed(3)} ms`);
      await page.close();
    }
  await browser.close();
}
server.close();
