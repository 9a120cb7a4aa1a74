// Markdown line forms with one long run of a character and a line's end of
// every kind at the places where a careless pattern goes back over the run
// again and again. Shared by the browser test and the real window's test;
// `markdownRunTimes` runs inside the page and sees only its arguments and
// timed() (tests/ui/timing.js).

const { withTimed, msList } = require("./timing.js");

// Each form: its text with {run} and {end} in their places, and the run
// characters of its own beside the white space that every form gets.
const FORMS = [
  ["heading", "#{run}a{end}b", ""],
  ["heading end", "# a{run}{end}b", "#"],
  ["item", "-{run}a{end}b", ""],
  ["numbered item", "1.{run}a{end}b", ""],
  ["item marker", "{run}) a{end}b", "7"],
  ["indented item", "{run}- a{end}b", ""],
  ["item text", "- a{run}{end}b", "*"],
  ["fence", "{run}```{end}b", "`"],
  ["quote", "{run}> a{end}b", ">"],
  ["quoted line", ">{run}a{end}b", ""],
  ["rule", "-{run}-{end}b", "-"],
  ["table head", "a|{run}b{end}|--|--|{end}c|d", ""],
  ["table separator", "a|b{end}|:{run}-:|{end}c|d", "-"],
  ["table row", "a|b{end}|--|--|{end}c|{run}{end}d", ""],
  ["paragraph", "a{run}{end}b", ""],
  ["paragraph line", "a|b{end}{run}b", ""],
  ["blank line", "{run}{end}b", ""],
  ["link title", '[a](https://x.example{run}"t{end})', ""],
  ["image tag", "<img{run}src{end}='x'>", ""],
  ["line break tag", "<br{run}{end}>", "/"],
  ["emphasis", "*{run}{end}*", "_"],
];

// Every form with every run and every line's end, each text exactly `limit`
// characters long: [form, run, end, the milliseconds of each sample] per
// case, up to the first case that takes `bound` milliseconds or more each
// time it is read (a pattern that goes back over the run takes many seconds
// per case).
function markdownRunTimes(forms, limit, bound) {
  const RUNS = [" ", "\t", "\u00a0"];
  const ENDS = ["\u2028", "\u2029", "\n", "\r", "\r\n", "\u0085", "\u000b", "\u000c", ""];
  const out = [];
  for (const [name, template, own] of forms) {
    for (const run of [...RUNS, ...own]) {
      for (const end of ENDS) {
        const fill = (runText) => template.replaceAll("{end}", end).replace("{run}", runText);
        const text = fill(run.repeat(limit - fill("").length));
        if (text.length !== limit) throw new Error(`${name}: ${text.length} characters`);
        const times = timed(() => renderMarkdown(text), bound);
        out.push([name, run, end, times]);
        if (Math.min(...times) >= bound) return out;
      }
    }
  }
  return out;
}

// The cases that took `bound` milliseconds or more each time, for a failure message.
function slowCases(cases, bound) {
  return cases
    .filter(([, , , times]) => Math.min(...times) >= bound)
    .map(([name, run, end, times]) => `${name} ${JSON.stringify(run)} ${JSON.stringify(end)}: ${msList(times)}`);
}

module.exports = { FORMS, markdownRunTimes: withTimed(markdownRunTimes), slowCases };
