// Photographs the Freeboard-SK chart plotter of a Signal K server for scripts/screenshot-plotter:
// every route and course mark the server holds, the route list open beside the map, the active
// route's course data under it.
//   node freeboard_screenshot.cjs BASE_URL OUT.png PROFILE_DIR SANDBOX
// SANDBOX is on or off (Chromium's sandbox); PLAYWRIGHT_CORE names the folder of the
// playwright-core package, which drives the chromium on PATH.
'use strict';
const { execFileSync } = require('node:child_process');
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

const [base, out, profile, sandbox] = process.argv.slice(2);

// Freeboard shows only the resources its settings select, and keeps its settings in the
// browser's local storage: select them there, frame the course, and leave out internet charts
// (no tile can load here, and Freeboard would say so in a dialog over the map).
async function selectCourse(page) {
  await page.evaluate(async () => {
    const resources = async (type) =>
      Object.entries(await (await fetch(`/signalk/v2/api/resources/${type}`)).json());
    const config = JSON.parse(localStorage.getItem('freeboard_config'));
    config.selections.routes = (await resources('routes')).map(([id]) => id);
    // The course marks by their own names: the line ends (startBoat, …) sit on the same spots.
    config.selections.waypoints = (await resources('waypoints'))
      .filter(([, waypoint]) => !/^(start|finish)(Boat|Pin)$/.test(waypoint.name))
      .map(([id]) => id);
    config.selections.charts = [];
    // The course of docs/screenshot-plotter-race.json and the vessel, right of the route list
    // and above the course data.
    config.map.center = [10.2433, 54.4777];
    config.map.zoomLevel = 14.6;
    config.ui.mapMove = false;
    localStorage.setItem('freeboard_config', JSON.stringify(config));
  });
}

async function main() {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(),
    headless: true,
    chromiumSandbox: sandbox === 'on',
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 1000 },
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    // The first visit writes Freeboard's settings (and shows its welcome once); the second
    // starts from the settings changed.
    await page.goto(`${base}/@signalk/freeboard-sk/`);
    await page.waitForFunction(() => localStorage.getItem('freeboard_config') !== null);
    await selectCourse(page);
    await page.reload();
    // The route list, each route with its length, as a navigator opens it; then the course
    // data of the active route, which come once the server has calculated them.
    await page.getByRole('button').filter({ hasText: /^layers$/ }).click();
    await page.getByRole('menuitem', { name: 'Routes' }).click();
    await page.getByText(/\(\d+(\.\d+)? ?km\)/).waitFor();
    await page.getByText('VMG').waitFor();
    // The status line shows the coordinates under the pointer: a spot east of the course.
    await page.mouse.move(1000, 560);
    // OpenLayers draws on the next animation frames, the waypoints' labels last.
    await page.waitForTimeout(2000);
    await page.screenshot({ path: out });
  } finally {
    await context.close();
  }
}

main().catch((error) => {
  console.error('freeboard_screenshot:', error.message);
  process.exit(1);
});
