// The banner scene: a landscape for the season (or one of three events) and
// the time of day, the colour theme that goes with it, and the moving effects
// the style sheet draws from the root's data attributes (snow, fireworks and
// a rare lightning flash at Halloween).

const EVENT_THEMES = ["halloween", "christmas", "newyear"];

const LIGHTNING_MIN_MS = 25_000;
const LIGHTNING_SPREAD_MS = 35_000;
const EDGE_AHEAD_MS = 6 * 60 * 1000; // book the fireworks switch once it is this close
const EDGE_LATE_MS = 100;

let lightningTimer = 0;
let edgeTimer = 0;
let sceneImage = null; // the picture being preloaded
let shownScene = "";

// "day" from 07:30 to 17:30, "dusk" from 05:00 and until 20:00, else "night".
function timeOfDay(date = new Date()) {
  const hour = date.getHours() + date.getMinutes() / 60;
  if (hour >= 7.5 && hour < 17.5) return "day";
  if ((hour >= 5 && hour < 7.5) || (hour >= 17.5 && hour < 20)) return "dusk";
  return "night";
}

// The season, or an event around the end of October and of the year.
function themeFor(date = new Date()) {
  const month = date.getMonth() + 1;
  const day = date.getDate();
  if ((month === 10 && day >= 24) || (month === 11 && day === 1)) return "halloween";
  if (month === 12 && day <= 26) return "christmas";
  if (month === 12 || (month === 1 && day <= 2)) return "newyear";
  if (month >= 3 && month <= 5) return "spring";
  if (month >= 6 && month <= 8) return "summer";
  if (month >= 9 && month <= 11) return "autumn";
  return "winter";
}

// "auto" follows the events' own palettes and is blue otherwise.
function colorFor(theme, choice = state.settings?.color || "auto") {
  if (choice !== "auto") return choice;
  return EVENT_THEMES.includes(theme) ? theme : "blue";
}

function sceneFile(theme, tod) {
  if (EVENT_THEMES.includes(theme)) return "hero-" + theme + ".svg";
  if (theme === "none") return "hero-" + tod + ".svg";
  return "hero-" + theme + "-" + tod + ".svg";
}

// Fireworks fly in the first half hour of the year.
function fireworksAt(date) {
  return date.getMonth() === 0 && date.getDate() === 1 && date.getHours() === 0 && date.getMinutes() < 30;
}

// Milliseconds from `date` to the next time the fireworks start or stop.
function nextFireworkEdge(date) {
  const year = date.getFullYear();
  const edges = [new Date(year, 0, 1, 0, 0), new Date(year, 0, 1, 0, 30), new Date(year + 1, 0, 1, 0, 0)];
  return Math.min(...edges.map((edge) => edge - date).filter((ms) => ms > 0));
}

function applyTheme() {
  const s = state.settings ?? {};
  const now = new Date();
  const theme = s.seasonal === false ? "none" : themeFor(now);
  const tod = timeOfDay(now);
  const root = document.documentElement.dataset;
  root.tod = tod;
  root.theme = theme;
  root.color = colorFor(theme, s.color || "auto");
  root.scene = s.scene === false ? "off" : "on";
  root.effects = s.effects === false ? "off" : "on";
  root.fireworks = fireworksAt(now) ? "on" : "off";

  const path = "art/" + sceneFile(theme, tod);
  if (path !== shownScene) {
    shownScene = path;
    sceneImage = new Image();
    sceneImage.src = path;
    sceneImage.decode().catch(() => {}); // the banner keeps its surface colour
  }
  document.documentElement.style.setProperty("--scene", s.scene === false ? "none" : `url("${path}")`);

  clearTimeout(lightningTimer);
  lightningTimer = 0;
  if (theme === "halloween" && s.effects !== false) scheduleLightning();

  clearTimeout(edgeTimer);
  edgeTimer = 0;
  if (theme === "newyear") {
    const wait = nextFireworkEdge(now);
    if (wait < EDGE_AHEAD_MS) edgeTimer = setTimeout(applyTheme, wait + EDGE_LATE_MS);
  }
}

function scheduleLightning() {
  clearTimeout(lightningTimer);
  lightningTimer = setTimeout(() => {
    const calm =
      document.visibilityState !== "visible" ||
      matchMedia("(prefers-reduced-motion: reduce)").matches ||
      state.settings?.animations === false;
    const bolt = calm ? null : document.querySelector(".hero .bolt, .pagehead.scene .bolt");
    if (bolt) {
      bolt.classList.remove("on");
      void bolt.offsetWidth; // restarts the animation
      bolt.classList.add("on");
    }
    scheduleLightning();
  }, LIGHTNING_MIN_MS + Math.random() * LIGHTNING_SPREAD_MS);
}
