// Inputs for comparing the HTML reader (ui/js/description/html_*.js) with
// the engine's own reading of a document made from a string, shared by the
// browser test and the window test: a table of hand-written cases and a
// seeded generator of HTML-ish text. `serializeTree` runs inside the page on
// either tree.

const { seeded } = require("../../tools/art/pixels.js");

// Cases by what they exercise.
const CASES = [
  // Text lost or changed by cutting comments and renaming tags before the engine.
  `<p title="<!--">Intro</p><p>Main text</p>`,
  `<img alt="a<?b" src="x"> words after`,
  `<a href="https://example.com/" title="x<!--y">link</a> visible`,
  `<script>if (a </ b) x();</script><p>Visible text</p>`,
  `<xmp>a <!-- b</xmp> c d e`,
  `<a href="https://example.org/?q=a<?b>c">`,
  `<svg><b>Bold after svg</b> tail</svg>`,
  `<svg><font color="red">red words</font></svg>`,
  `<svg><font>stays in svg</font></svg>`,
  `<a href="https://x.example/"><p>Download</a> then other text <p>more`,
  `<b><p>bold</b> not bold</p><p>next</p>`,
  `<p><a href="https://x.example/">link <div>block</div> tail</a></p>`,
  `<a href="1">one <a href="2">two</a> after</a> end`,
  `<qm-b>x</qm-b> <qm-a href="https://x.example/">y</qm-a>`,
  `&lt;qm-b&gt; &amp;lt;`,
  `<p><b>one</p><p>two</p>`,
  `<h2><strong>Title</h2><p>After</p>`,
  `<ul><li><b>a<li>b</ul>`,
  `<b>a<i>b</b>c</i>`,
  // The tokenizer.
  `<!DOCTYPE html><p>standards <table><tr><td>x</table>`,
  `<!doctype html public "-//W3C//DTD HTML 4.01 Transitional//EN"><p><table>`,
  `<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" ""><p><table>`,
  `<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd"><p><table>`,
  `<!DOCTYPE svg><p><table>`,
  `<!DOCTYPE html SYSTEM "about:legacy-compat"><p><table>`,
  `<!DOCTYPE html bogus><p><table>`,
  `<!DOCTYPE><p><table>`,
  `<!DOCTYPE html PUBLIC 'x' 'y' junk><p><table>`,
  `a<!---->b<!-->c<!--->d<!-- -- -->e<!--x--!>f<!--x--!-->g<!--<!-- -->h<!--a<!--b-->i`,
  `a<!-x>b<!DOCTYPE x>c<?php echo 1 ?>d</ x>e</>f<!>g<![CDATA[h]]>i`,
  `<p>unterminated <!-- comment`,
  `<p>tag at the end <div class="x`,
  `<div a=1 A=2 b='3' c="4" d=5/ e = "6" f g=&amp;>x</div>`,
  `<div a="&amp" b="&amp=" c="&ampx" d="&amp;x" e="&notit;" f="&notin" g="&#x41" h="&#65" i="&#xZ" j="&">x</div>`,
  `&amp &ampx &notit; &notin; &notin &NotEqualTilde; &nbsp &nbsp; &#0; &#x80; &#x9F; &#128512; &#xD800; &#x110000; &#99999999999; &#; &#x; &#a; &;`,
  `a\0b<p \0="x\0">c\0d</p><svg>e\0f</svg>`,
  `one\r\ntwo\rthree\r\n\r\nfour<textarea>\r\nfive</textarea><pre>\r\n\r\nsix</pre>`,
  `<textarea>\nkept <b>not bold</b> &amp; </textarea > after`,
  `<title>a <b> &amp; </title><style>a { } </b> &amp;</style><iframe><p></iframe><noembed><p></noembed><noframes><p></noframes>`,
  `<script><!-- <script> </script> x --></script>after`,
  `<script><!--<script>a</script>b--></script>c`,
  `<script><!-- a -- > b --></script>c`,
  `<script><!--<script>-></script> still script </script>d`,
  `<script><!--<script></scr</script>still</script>e`,
  `<script>a<!--b--!>c</script>f`,
  `<plaintext><p>all </plaintext> text`,
  `<xmp></xmp x><b>bold</b>`,
  `<title></title \n foo="bar"/>after</title>`,
  // Tree construction: head, body and the modes around them.
  `<html lang="x"><head><title>t</title><meta charset="utf-8"><base href="/"></head><body class="b">text</body></html>`,
  `<html a=1><body b=2><html c=3 a=4><body d=5 b=6>x`,
  ` \n <!--c--> <html> <!--d--> <head> <!--e--> </head> <!--f--> <body>x</body> <!--g--> </html> <!--h--> y`,
  `<head><noscript><link rel=x><p>x</noscript></head><noscript><b>y</noscript>`,
  `<head></head><script>x</script><style>y</style><p>z`,
  `<head><template><p>in template</p></template></head><body>`,
  `</head></body></html></br>x`,
  `</p>lonely end tag</p>`,
  `<frameset><frame src=x><frameset><frame></frameset></frameset>  text <noframes><p></noframes>`,
  `<p>text<frameset><frame></frameset>`,
  `<frameset></frameset> <!--x--> <p>`,
  `<body><p>x</body> <!--after body--> y </html> z`,
  // Formatting elements, reconstruction, the adoption agency.
  `<b>1<p>2</b>3</p>`,
  `<a><div><a>x</a></div></a>`,
  `<a>1<table><a>2</table>`,
  `<b><i><u><s><div>x</b>y`,
  `<a>A<b>B<i>I<u>U<s>S<div>D</a>y`,
  `<b>1<div><b>2<b>3<b>4</div></b>X`,
  `<b><b><b><b><b>x</b></b></b></b></b>`,
  `<b id=1><b id=1><b id=1><b id=1><p>x`,
  `<font color=red><font color=red><font color=red><font color=red><p>x</p>`,
  `<nobr>a<nobr>b<nobr>c`,
  `<p><b><i>x</p>y<p>z</i>w`,
  `<table><b><tr><td>x</b>y</td></tr></table>z`,
  `<div><b><div><i>x</div>y</b>z</div>`,
  `<em><strong><p>x</em>y</strong>z`,
  `<a href=1><b><p>x</a>y`,
  `<object><b>x</object>y`,
  `<applet><i>x</applet>y<marquee><u>z</marquee>w`,
  // Lists, headings, forms, buttons.
  `<ul><li>a<div>b<li>c</div>d</ul>`,
  `<dl><dt>a<dd>b<div><dt>c</div></dl>`,
  `<h1>a<h2>b</h3>c</h1>d`,
  `<form><form><input></form><form>x`,
  `<div><form>a</div>b</form>c`,
  `<button>a<button>b</button>c`,
  `<p>a<button>b<p>c</button>d`,
  `<ruby>a<rb>b<rt>c<rtc>d<rp>e</ruby>`,
  `<pre>\n\nx</pre><listing>\ny</listing>`,
  `<image src=x><isindex prompt=y>`,
  `<input type=hidden><input type=HIDDEN><frameset>`,
  `<hr><br></br><wbr><area><embed><keygen><param><source><track>`,
  // Tables.
  `<table><tr><td>a<td>b<tr><th>c</table>`,
  `<table>text<tr>more<td>cell</td>after</tr></table>`,
  `<table><caption>c<td>x</caption>y</table>`,
  `<table><colgroup><col><col span=2></colgroup><col><tbody></table>`,
  `<table><col><tr></table>`,
  `<table><table><td>x</table>`,
  `<table><tr><td><table><tr><td>in</table>out</table>`,
  `<table><td>a</td></tr></tbody></table>`,
  `<table><input type=hidden><input type=text><form><p>x</table>`,
  `<table><tr>   <td> </td> \n </tr></table>`,
  `<table><!--c--><tr><!--d--><td><!--e-->x</table>`,
  `<table><template><td>x</td></template></table>`,
  `<table><select><option>a</select>b</table>`,
  `<table><tr><td><select><option>a<td>b</table>`,
  `<table><caption><select><option>a</caption>b</table>`,
  `<table>a\0b<td>c</table>`,
  `<table><script>x</script><style>y</style></table>`,
  `<table><tbody><tr><td>a</tbody><td>b</table>`,
  // Select.
  `<select><option>a<option>b<optgroup><option>c</optgroup></select>`,
  `<select><div>a</div><span>b</span>c</select>`,
  `<select><hr><option>x<hr>y</select>`,
  `<select><select>a</select>b`,
  `<select><input>a<textarea>b</textarea>`,
  `<select><optgroup><option>a</optgroup><option>b</option></select>`,
  `<select><template><div>x</div></template></select>`,
  `<select><script>x</script><b>y</b></select>`,
  `<option>a<option>b<optgroup>c`,
  // Templates.
  `<template><tr><td>x</template>`,
  `<template><col><col></template>`,
  `<template><template><p>x</template></template>`,
  `<template><div>a</template>b`,
  `<template>a<frameset></template>`,
  `<body><template><body a=1></template>`,
  `<template><caption>x</template>y`,
  `<template><td>x</td><tr></template>`,
  // Foreign content.
  `<svg viewbox="0 0 1 1" xlink:href="a" xml:lang="b" xmlns="c" xmlns:xlink="d"><foreignobject><p>html</p></foreignobject><lineargradient/><path d=x /></svg>`,
  `<math definitionurl="x"><mi>a<b>b</b></mi><mtext><mglyph/><malignmark/></mtext><annotation-xml encoding="text/html"><p>x</p></annotation-xml></math>`,
  `<math><annotation-xml><svg><p>x</p></svg></annotation-xml></math>`,
  `<math><annotation-xml encoding="APPLICATION/XHTML+XML"><div>y</div></annotation-xml></math>`,
  `<svg><desc><b>x</b></desc><title>t</title><g><p>out</g>`,
  `<svg><![CDATA[a<b>]]>c</svg><p><![CDATA[d]]>`,
  `<svg><script>a<b>c</script>d</svg>`,
  `<svg><g></g></br></p></G>x`,
  `<svg><g><svg><g></svg>a</g>b`,
  `<math><mi><svg><desc><math><mo>x</math>`,
  `<svg><font face=x>a</font><font SIZE=3>b</font></svg>`,
  `<table><svg><g>x</g></svg></table>`,
  `<math><table><tr><td>x</td></tr></table></math>`,
  `<svg><TextPath/><ClipPath/><feGaussianBlur stddeviation=1 /></svg>`,
  `<svg><mi>x</mi></svg><math><foreignObject>y</foreignObject></math>`,
  `<select><svg><g>x</g></svg></select>`,
  "a".repeat(70_000) + "<p>" + "b".repeat(140_000),
  "<script>" + "c".repeat(70_000) + "</script><textarea>" + "d".repeat(70_000),
];

// Nesting past the engine's depth limit, where WebKit closes the current
// element before it inserts another (Chromium attaches it higher up and
// keeps both open).
const DEEP_CASES = [
  "<div>".repeat(509) + "<i>a</i><p>b",
  "<div>".repeat(510) + "<i>a</i><p>b",
  "<div>".repeat(600) + "x<span>y</span><!--c-->z<b>w</b>",
  "<template>" + "<div>".repeat(600) + "x</template>y",
  "<table>" + "<tr><td><table>".repeat(200) + "x",
  "<svg>" + "<g>".repeat(600) + "</svg>x",
  Array.from({ length: 600 }, (_, i) => `<b id=${i}>`).join("") + "<p>x</p><p>y",
  "<div>".repeat(520) + "</body><!--x-->y",
  "<a>" + "<div>".repeat(600) + "</a>x",
  // Elements made for one token have no parent yet when the next is placed.
  "<div>".repeat(509) + "<table><tr>x",
  "<div>".repeat(510) + "<table><td>x",
  "<div>".repeat(510) + "<p>a</p><b>1<i>2<u>3</u></i></b><p>y",
  "<div>".repeat(511) + "<a>1<div>2</a>3<a>4",
];


const TAGS = (
  "a b big code em font i nobr s small strike strong tt u " +
  "div p span address article blockquote center dd dl dt h1 h2 h6 li ol ul pre listing form button menu summary details " +
  "hr br img image input area embed wbr keygen param source track " +
  "table caption colgroup col tbody thead tfoot tr td th " +
  "select option optgroup template frameset frame head body html " +
  "noscript noframes iframe xmp textarea title style script noembed " +
  "math mi mo mn ms mtext annotation-xml mglyph malignmark svg foreignObject desc g path textPath " +
  "ruby rb rt rp rtc applet object marquee search qm-b custom-el x-y dialog main nav"
).split(" ");
const ATTR_NAMES = ["id", "class", "href", "title", "color", "face", "size", "type", "encoding", "xlink:href", "definitionURL", "viewBox", "xmlns", "ID", "on"];
const ATTR_VALUES = ["x", "red", "hidden", "text/html", "a b", "&amp;", "&amp", "&ampx", "a<b", "<!--", "'", '"', "", "&#65;", "&#x80;", "1"];
const TEXTS = ["a", " ", "\n", "text ", "x<y", "a & b", "&lt;", "&amp", "&notit;", "&#0;", "\0", "\r\n", "\r", "]]>", "<", "</", "&", "&#xD800;", "\t", "word"];
const OTHERS = [
  "<!--c-->", "<!---->", "<!-->", "<!-- a -- b -->", "<!--x--!>", "<?pi?>", "<!x>", "</ x>", "</>", "<![CDATA[cd]]>",
  "<!DOCTYPE html>", "<!-- <script> -->", "<!--<!-->",
];

function pick(rand, list) {
  return list[Math.floor(rand() * list.length)];
}

function attributes(rand) {
  let out = "";
  const n = rand() < 0.6 ? 0 : Math.floor(rand() * 4);
  for (let i = 0; i < n; i++) {
    const name = pick(rand, ATTR_NAMES);
    const value = pick(rand, ATTR_VALUES);
    const q = rand();
    out += " " + name + (q < 0.2 ? "" : q < 0.5 ? `="${value.replace(/"/g, "")}"` : q < 0.7 ? `='${value.replace(/'/g, "")}'` : "=" + (value.replace(/[\s"'<>=`]/g, "") || "v"));
  }
  return out;
}

// One HTML-ish text of a few dozen pieces.
function generate(rand) {
  let out = rand() < 0.1 ? pick(rand, ["<!DOCTYPE html>", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2//EN\">", " <!--c--> "]) : "";
  const n = 4 + Math.floor(rand() * 36);
  for (let i = 0; i < n; i++) {
    const r = rand();
    if (r < 0.4) {
      let tag = pick(rand, TAGS);
      if (tag === "plaintext" && rand() < 0.9) tag = "p";
      if (rand() < 0.1) tag = tag.toUpperCase();
      out += `<${tag}${attributes(rand)}${rand() < 0.1 ? "/" : ""}>`;
    } else if (r < 0.65) {
      out += `</${pick(rand, TAGS)}>`;
    } else if (r < 0.92) {
      out += pick(rand, TEXTS);
    } else {
      out += pick(rand, OTHERS);
    }
  }
  return out;
}

function generated(seed, count) {
  const rand = seeded(seed); // seeded, so that a failing case can be made again
  const out = [];
  for (let i = 0; i < count; i++) out.push(generate(rand));
  return out;
}

// Serialises a document as the engine's tree or as the reader's: elements with
// their namespace and attributes in order (with theirs), texts joined as they
// read (comments left out), template contents apart. Runs in the page.
function serializeTree(root) {
  const NS = { "http://www.w3.org/1999/xhtml": "", "http://www.w3.org/2000/svg": "svg ", "http://www.w3.org/1998/Math/MathML": "math " };
  let out = "";
  let text = null;
  const flush = () => {
    if (text !== null) out += JSON.stringify(text);
    text = null;
  };
  const walk = (node) => {
    for (let c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) {
        text = (text ?? "") + c.data;
      } else if (c.nodeType === 1) {
        flush();
        const ns = NS[c.namespaceURI] ?? `{${c.namespaceURI}} `;
        let attrs = "";
        for (let i = 0; i < c.attributes.length; i++) {
          const a = c.attributes[i];
          attrs += ` ${a.namespaceURI ? `{${a.namespaceURI}}` : ""}${a.name}=${JSON.stringify(a.value)}`;
        }
        out += `<${ns}${c.localName}${attrs}>`;
        walk(c);
        flush();
        if (c.content && c.localName === "template" && c.namespaceURI === "http://www.w3.org/1999/xhtml") {
          out += "#content(";
          walk(c.content);
          flush();
          out += ")";
        }
        out += "</>";
      }
    }
  };
  walk(root);
  flush();
  return out;
}

// Counts a document's nodes of the kinds the reader counts, template
// contents included. Runs in the page.
function countTree(root) {
  const counts = { comments: 0, instructions: 0, elements: 0, mathml: 0 };
  const walk = (node) => {
    for (let c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 8) counts.comments++;
      if (c.nodeType === 7) counts.instructions++;
      if (c.nodeType !== 1) continue;
      counts.elements++;
      if (c.namespaceURI === "http://www.w3.org/1998/Math/MathML") counts.mathml++;
      walk(c);
      if (c.content && c.localName === "template") walk(c.content);
    }
  };
  walk(root);
  return counts;
}

module.exports = { CASES, DEEP_CASES, generated, serializeTree, countTree };
