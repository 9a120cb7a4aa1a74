// Bounds on time that hold on a loaded machine, for the browser tests and
// the real window's. Such a bound guards against a freeze, which lasts
// seconds to minutes where the healthy time is tens to hundreds of
// milliseconds: a sample over the bound is measured again, afresh, and the
// case fails only when each of SAMPLES samples is over it. A sample that the
// machine's other work slowed fails nothing; a freeze fails as before, and
// still ends within the test's own time limits.

const SAMPLES = 3;

// Results of `measure` (async), measured again while `over` finds the last
// one past its bound, SAMPLES at most: the case failed if `over` holds for
// the last of them.
async function sampled(measure, over) {
  const results = [];
  do results.push(await measure());
  while (over(results.at(-1)) && results.length < SAMPLES);
  return results;
}

// In the page: the milliseconds of each call of `run`, called again while it
// takes `bound` or more, `samples` times at most.
function timedRuns(run, bound, samples) {
  const times = [];
  do {
    const started = performance.now();
    run();
    times.push(performance.now() - started);
  } while (times.at(-1) >= bound && times.length < samples);
  return times;
}

// The source of the page function `fn`, which may call timed(run, bound) (the
// times of timedRuns): a page sees only what is sent to it, so the helper
// goes along. It runs as page.evaluate's expression or as the window
// driver's exec function.
function withTimed(fn) {
  return `(...args) => {
  const timed = (run, bound) => (${timedRuns})(run, bound, ${SAMPLES});
  return (${fn})(...args);
}`;
}

// Times in milliseconds for a failure message.
const msList = (times) => times.map((ms) => ms.toFixed(0)).join(", ") + " ms";

module.exports = { SAMPLES, sampled, withTimed, msList };
