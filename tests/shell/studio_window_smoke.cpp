// The project studio and the views around runs in the real window, run under Xvfb against the
// real back end:
//
//   zept_studio_window_smoke <home> <project-id> <live-project-id> <screenshot-dir>
//
// The home holds a project made beforehand with `zept call create_project` and a session of it
// with a stored answer, and a second project whose model is a fake model server that holds its
// answer (studio_window_smoke.sh prepares them). The window opens the front end, goes to the
// first project's studio and checks what the page shows there: the project's name, the session,
// the answer drawn by the Markdown renderer under the window's content policy (its tags stay
// text), the composer and the modes. It then starts a run in the second project's studio and
// checks it is shown in progress, and visits the Activity, Skills and Models views while the run
// goes on. Back in the first project it previews files: a PDF drawn on a canvas, an HTML page whose
// script does not run, the explorer's question before a deletion (the app's own dialog, which
// Escape cancels), and a Markdown file exported through a print window that receives it (the
// print dialog is not opened). Before all that, the update dialog that the start-up check
// opened (the test's update server offers a newer version) is checked and put off with "Later".
// Between the Models view and the previews, the Settings view chooses English on its appearance
// tab, a manual update check opens the dialog again, and the Onboarding, Tools and Memory views and
// the command palette are visited. A screenshot of each page is written to the given folder.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "shell/window/window_shell.hpp"
#include "support/app_window.hpp"
#include "support/page_script.hpp"

namespace {

using namespace zept;

int g_exit_code = 1;
std::string g_screenshots;
std::string g_project;
std::string g_live_project;

void finish(int code, const std::string& message) {
  std::fprintf(code == 0 ? stdout : stderr, "studio window smoke test: %s\n", message.c_str());
  g_exit_code = code;
  gtk_main_quit();
}

// Each step runs in the page and waits there for what it needs, up to the deadline of the whole
// program; what it returns is compared with the step's expected text, then the window is copied.
const char* k_prelude = R"JS(
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    }
  };
  const visit = (path) => {
    history.pushState({}, '', path);
    dispatchEvent(new PopStateEvent('popstate'));
  };
  const title = () => document.querySelector('.zept-page-title')?.textContent.trim();
  const updateDialog = () => document.querySelector('[role="dialog"][aria-labelledby="zept-update-title"]');
  const versions = (dialog) => ({
    current: dialog.querySelector('[data-test="current-version"]')?.textContent.trim(),
    target: dialog.querySelector('[data-test="target-version"]')?.textContent.trim(),
    notes: dialog.querySelector('.zept-notes-box')?.textContent,
  });
  const putOffUpdate = async () => {
    updateDialog()?.querySelector('[data-test="update-later"]').click();
    await until(() => !updateDialog());
  };
  const press = (target, key, ctrlKey = false) => target.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true }));
  const buttonOf = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  // English through the appearance tab: the language is read once, when the first view that shows
  // text starts (the start-up dialog may come first), so a stored choice would come too late.
  const chooseEnglish = async () => {
    visit('/settings');
    (await until(() => document.querySelectorAll('.zept-settings [role="tab"]')[1])).click();
    (await until(() => [...document.querySelectorAll('[role="tabpanel"] button')].find((b) => b.textContent.includes('English (Default)')))).click();
    await until(() => localStorage.getItem('zept_language_preference') === 'en');
  };
  const openFile = async (path) => (await until(() => document.querySelector(`.zept-tree-row[data-path="${path}"] .zept-tree-main`))).click();
)JS";

struct Step {
  const char* name;  // the screenshot's file name, without ".png"
  const char* script;
  const char* expected;
  bool screenshot = true;
};

const Step k_steps[] = {
    // The start-up check finds the newer version and opens the dialog by itself.
    {"update-startup", R"JS(
  const dialog = await until(() => updateDialog()?.querySelector('[data-test="target-version"]') && updateDialog());
  return JSON.stringify({ ...versions(dialog), focused: dialog.contains(document.activeElement) });
)JS",
     R"({"current":"v0.3.3","target":"v0.4.0","notes":"Faster start-up.\nA new user guide.","focused":true})"},
    {"studio-window", R"JS(
  await putOffUpdate();
  // The router follows the address once the first view is shown.
  await until(() => document.querySelector('.zept-projects'));
  await chooseEnglish();
  visit('/projects/' + project);
  // The stored answer, drawn by the renderer's own chunk under the window's content policy.
  const heading = await until(() => document.querySelector('.markdown-message h2.chat-heading-1'));
  const answer = heading.closest('.markdown-message');
  const box = document.querySelector('.zept-composer textarea');
  // The user's message is Markdown too; each message has its author; the meter is the header's.
  const user = await until(() => document.querySelector('.zept-message[data-role="user"] .markdown-message strong'));
  return JSON.stringify({
    name: document.querySelector('.zept-studio-name')?.textContent,
    session: document.querySelector('.zept-session-title')?.textContent.trim(),
    heading: heading.textContent,
    bold: answer.querySelector('strong')?.textContent,
    elements: answer.querySelectorAll('script, img').length,
    composer: !!box && !box.disabled,
    modes: [...document.querySelectorAll('.zept-composer [data-mode]')].map((b) => b.textContent.trim()),
    user: user.textContent,
    authors: [...document.querySelectorAll('.zept-message .zept-author')].map((a) => a.textContent.trim()),
    meter: [!!document.querySelector('.zept-studio-header .zept-meter-btn'), !!document.querySelector('.zept-chat-toolbar .zept-meter-btn')],
  });
)JS",
     R"({"name":"Window Studio","session":"Window Session","heading":"Heading","bold":"bold",)"
     R"("elements":0,"composer":true,"modes":["Ask","Study","Plan","Exec"],"user":"quarter",)"
     R"("authors":["You","Assistant"],"meter":[true,false]})"},
    // A run against the fake model, whose answer stops after its first piece until the end of
    // the test: the studio shows the run in progress with the streamed thought.
    {"studio-run", R"JS(
  visit('/projects/' + live);
  // The address changes a moment after the visit, and until then the first project's studio is
  // still shown: a task typed there would run in it. So the live project's studio is waited for.
  await until(() => document.querySelector('.zept-studio-name')?.textContent === 'Window Live');
  // The composer is drawn again once the session has loaded, so the task is typed until the
  // button takes it.
  const run = await until(() => {
    const box = document.querySelector('.zept-composer textarea');
    if (box && box.value !== 'Sum the ledger') {
      box.value = 'Sum the ledger';
      box.dispatchEvent(new Event('input'));
    }
    return [...document.querySelectorAll('.zept-composer button')].find((b) => b.textContent.trim() === 'Run Task' && !b.disabled);
  });
  run.click();
  const status = await until(() => document.querySelector('.zept-run-status'));
  // The tray is folded while the run goes on; opened, it shows the streamed thought.
  const toggle = await until(() => document.querySelector('.zept-tray.running .zept-tray-toggle'));
  if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
  await until(() => document.querySelector('.zept-tray-body')?.textContent.includes('Reading the ledger first.'));
  return JSON.stringify({
    name: document.querySelector('.zept-studio-name')?.textContent,
    user: await until(() => {
      const texts = [...document.querySelectorAll('.zept-message[data-role="user"]')].map((m) => m.querySelector('.markdown-message')?.textContent.trim());
      return texts.every(Boolean) && texts;
    }),
    status: !!status,
  });
)JS",
     R"({"name":"Window Live","user":["Sum the ledger"],"status":true})"},
    // The run still going, and the stored ones of the first project's session.
    {"activity", R"JS(
  visit('/activity');
  const rows = await until(() => document.querySelectorAll('.zept-run-row').length >= 1 && document.querySelectorAll('.zept-run-row'));
  return JSON.stringify({ title: title(), rows: rows.length, status: rows[0].querySelector('td:nth-child(3)').textContent.trim() });
)JS",
     R"({"title":"Activity & Analytics","rows":1,"status":"Running"})"},
    {"skills", R"JS(
  visit('/skills');
  const items = await until(() => document.querySelector('.zept-list-detail [aria-label="Skills"] .list-group-item') &&
                                  document.querySelectorAll('.zept-list-detail .list-group-item'));
  return JSON.stringify({ title: title(), items: items.length });
)JS",
     R"({"title":"Skills","items":5})"},
    {"models", R"JS(
  visit('/models');
  const items = await until(() => document.querySelector('.zept-list-detail [aria-label="Models"] .list-group-item') &&
                                  document.querySelectorAll('.zept-list-detail .list-group-item'));
  const names = [...items].map((i) => i.textContent.trim());
  return JSON.stringify({ title: title(), live: names.some((n) => n.includes('Window Fake')), many: items.length > 1 });
)JS",
     R"({"title":"Models","live":true,"many":true})"},
    // Settings, with English chosen again on its appearance tab, shown once its data has loaded:
    // the runtime figures of the advanced tab come with the provider statuses.
    {"settings", R"JS(
  visit('/settings');
  const tab = async (i) => (await until(() => document.querySelectorAll('.zept-settings [role="tab"]')[i])).click();
  await tab(1);
  (await until(() => [...document.querySelectorAll('[role="tabpanel"] button')].find((b) => b.textContent.includes('English (Default)')))).click();
  await tab(3);
  await until(() => document.body.textContent.includes('Runtime Status'));
  await tab(0);
  const badges = await until(() => document.querySelectorAll('[data-test="provider-status"]').length === 4 && document.querySelectorAll('[data-test="provider-status"]'));
  return JSON.stringify({
    title: title(),
    tabs: [...document.querySelectorAll('.zept-settings [role="tab"]')].map((t) => t.textContent.trim()),
    cards: badges.length,
    language: localStorage.getItem('zept_language_preference'),
  });
)JS",
     R"({"title":"Settings","tabs":["AI Model & API Keys","Appearance & Language","Usage","Advanced"],"cards":4,"language":"en"})"},
    // A manual check from the advanced tab opens the dialog again, now in English.
    {"update-dialog", R"JS(
  document.querySelectorAll('.zept-settings [role="tab"]')[3].click();
  (await until(() => buttonOf(document, 'Check for Updates'))).click();
  const dialog = await until(() => updateDialog()?.querySelector('[data-test="target-version"]') && updateDialog());
  return JSON.stringify({
    title: dialog.querySelector('#zept-update-title').textContent.trim(),
    ...versions(dialog),
    buttons: [...dialog.querySelectorAll('.zept-dialog-footer button')].map((b) => b.textContent.trim()),
  });
)JS",
     R"({"title":"Software Update","current":"v0.3.3","target":"v0.4.0","notes":"Faster start-up.\nA new user guide.",)"
     R"("buttons":["Later","Download & Install"]})"},
    {"onboarding", R"JS(
  await putOffUpdate();
  visit('/onboarding');
  const heading = await until(() => [...document.querySelectorAll('h2')].find((h) => h.textContent.trim() === 'Step 1: Choose Your AI Provider'));
  return JSON.stringify({
    welcome: document.querySelector('h1')?.textContent.trim(),
    progress: [...document.querySelectorAll('[aria-label="Progress"] li .small')].map((s) => s.textContent.trim()),
    providers: [...heading.parentElement.querySelectorAll('[role="radio"] strong')].map((s) => s.textContent.trim()),
    chosen: heading.parentElement.querySelector('[role="radio"][aria-checked="true"] strong')?.textContent.trim(),
  });
)JS",
     R"({"welcome":"Welcome to ZEPT","progress":["AI Brain","Web Search","Explore"],)"
     R"J("providers":["Google Gemini","OpenAI (ChatGPT)","Anthropic (Claude)","Local server"],"chosen":"Google Gemini"})J"},
    // The registry with its first tool chosen and that tool's policy.
    {"tools", R"JS(
  visit('/tools');
  const chosen = await until(() => document.querySelector('.list-group-item.active code'));
  return JSON.stringify({
    title: title(),
    tabs: [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim().replace(/\(\d+\)/, '(n)')),
    detail: document.querySelector('.card h2')?.textContent.trim() === chosen.textContent.trim(),
    policy: /^Policy: (ALLOW|CONFIRM|DENY)$/.test(document.querySelector('.card h2 + .badge')?.textContent.trim()),
  });
)JS",
     R"J({"title":"Tools & MCP Registry","tabs":["Tool Registry (n)","Marketplace (n)","MCP Servers (n)","Security & Permissions"],)J"
     R"("detail":true,"policy":true})"},
    // The three entries stored beforehand, the newest chosen, its tags shown.
    {"memory", R"JS(
  visit('/memory');
  const rows = await until(() => document.querySelectorAll('[data-test="memory-row"]').length === 3 && document.querySelectorAll('[data-test="memory-row"]'));
  const detail = await until(() => document.querySelector('[data-test="memory-detail"]'));
  return JSON.stringify({
    title: title(),
    rows: rows.length,
    chosen: detail.querySelector('h2').textContent.trim(),
    tags: [...detail.querySelectorAll('.badge')].map((b) => b.textContent.trim()),
  });
)JS",
     R"({"title":"Semantic Memory & Knowledge Base","rows":3,"chosen":"window_style","tags":["#style","#tables"]})"},
    // The search finds the project's memory; its score is shown as the back end gives it.
    {"memory-search", R"JS(
  const field = document.querySelector('input[aria-label="Search memory"]');
  field.value = 'harbour tariffs';
  field.dispatchEvent(new Event('input'));
  // Above what the two global notes score against it.
  const least = document.querySelector('input[type="number"]');
  least.value = '0.4';
  least.dispatchEvent(new Event('input'));
  (await until(() => buttonOf(document, 'Search Semantic Vector'))).click();
  await until(() => document.body.textContent.includes('(1 matches found)'));
  const detail = document.querySelector('[data-test="memory-detail"]');
  const score = [...detail.querySelectorAll('.badge')].map((b) => b.textContent.trim()).find((t) => t.startsWith('Similarity Score: '));
  const number = score.slice('Similarity Score: '.length);
  return JSON.stringify({
    key: detail.querySelector('code').textContent.startsWith('project:' + project + ':interaction:'),
    score: number === String(Number(number)) && Number(number) > 0,
  });
)JS",
     R"({"key":true,"score":true})"},
    // Control+K opens the palette with the input focused; Escape closes it. Opened again, "window"
    // finds the two projects; the empty query, shown in the screenshot, lists the fixed entries
    // first.
    {"palette", R"JS(
  const input = () => document.querySelector('#zept-palette-input');
  const options = () => [...document.querySelectorAll('#zept-palette-list [role="option"]')];
  const type = (text) => {
    input().value = text;
    input().dispatchEvent(new Event('input'));
  };
  press(window, 'k', true);
  await until(() => input() && document.activeElement === input());
  press(input(), 'Escape');
  await until(() => !input());
  press(window, 'k', true);
  await until(() => input() && document.activeElement === input());
  type('window');
  // Read at once: the palette writes the next list's entries into the same rows.
  const projects = await until(() => options().length === 2 && options().map((o) => o.id.startsWith('zept-pal-project-')));
  type('');
  const first = await until(() => options().length > 2 && options()[0]);
  return JSON.stringify({
    projects,
    first: first.querySelector('.d-block').textContent.trim(),
    selected: first.getAttribute('aria-selected'),
  });
)JS",
     R"({"projects":[true,true],"first":"Go to Projects Studio","selected":"true"})"},
    // The PDF written by the back end, drawn by the viewer: its first page's canvas holds dark
    // pixels (the text).
    {"preview-pdf", R"JS(
  press(document.querySelector('#zept-palette-input'), 'Escape');
  await until(() => !document.querySelector('#zept-palette-input'));
  visit('/projects/' + project);
  await openFile('output/printed.pdf');
  await until(() => {
    const canvas = document.querySelector('.zept-pdf-page');
    if (!canvas || !canvas.width || !canvas.height) return false;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 128) dark++;
    return dark > 50;
  });
  return JSON.stringify({ drawn: true, failed: document.body.textContent.includes('Unable to load PDF preview.') });
)JS",
     R"({"drawn":true,"failed":false})"},
    // The HTML page's inline script would change its title and tell this page so. The frame
    // loads (a capturing listener sees its load event) and then a message this page sends itself
    // arrives, queued after anything the frame's script could have sent: nothing came from it.
    {"preview-html", R"JS(
  const messages = [];
  addEventListener('message', (e) => messages.push(e.data));
  let loaded = false;
  document.addEventListener('load', (e) => { if (e.target.matches?.('iframe[title="HTML Preview"]')) loaded = true; }, true);
  await openFile('input/page.html');
  await until(() => loaded);
  await new Promise((resolve) => {
    const fence = (e) => { if (e.data === 'fence') { removeEventListener('message', fence); resolve(); } };
    addEventListener('message', fence);
    postMessage('fence', '*');
  });
  const frame = document.querySelector('iframe[title="HTML Preview"]');
  return JSON.stringify({
    sandbox: frame.getAttribute('sandbox'),
    fromScript: messages.filter((m) => m !== 'fence'),
    notice: document.body.textContent.includes('Scripts are disabled in the preview'),
  });
)JS",
     R"({"sandbox":"","fromScript":[],"notice":true})"},
    // The explorer's deletion asks in the app's own dialog, not in the web engine's box: it
    // starts on the agreeing button, and Escape (the next step) cancels it, the file kept.
    {"explorer-delete-question", R"JS(
  const row = await until(() => document.querySelector('.zept-tree-row[data-path="input/page.html"]'));
  row.querySelector('.zept-tree-actions').click();
  (await until(() => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === 'Delete'))).click();
  const dialog = await until(() => document.querySelector('[role="dialog"] [data-test="ask-confirm"]')?.closest('[role="dialog"]'));
  await until(() => document.activeElement === dialog.querySelector('[data-test="ask-confirm"]'));
  return JSON.stringify({
    title: dialog.querySelector('h2').textContent.trim(),
    message: dialog.querySelector('[data-test="ask-message"]').textContent.trim(),
    cancel: !!dialog.querySelector('[data-test="ask-cancel"]'),
  });
)JS",
     R"({"title":"Delete file","message":"Are you sure you want to delete file \"page.html\"?","cancel":true})"},
    {"explorer-delete-cancelled", R"JS(
  press(document.activeElement, 'Escape');
  await until(() => !document.querySelector('[data-test="ask-confirm"]'));
  return JSON.stringify({ kept: !!document.querySelector('.zept-tree-row[data-path="input/page.html"]') });
)JS",
     R"({"kept":true})", false},
    // The Markdown file's export opens a print window; this page sees it announce itself with
    // its label. That window's own check (its document received) runs when it has loaded.
    {"preview-markdown", R"JS(
  await openFile('output/report.md');
  await until(() => document.querySelector('.zept-doc-sheet .markdown-message h2.chat-heading-1'));
  return JSON.stringify({ shown: true });
)JS",
     R"({"shown":true})"},
    // No copy of the window here: the print window that opens over it would be in the picture.
    {"print-handover", R"JS(
  const ready = [];
  let deliver = window.__zeptEvent;
  const watch = (name, payload) => {
    if (name === 'print-ready') ready.push(payload);
    return deliver?.(name, payload);
  };
  // The bridge installs its dispatcher again as it subscribes; the watch stays in front of it.
  Object.defineProperty(window, '__zeptEvent', { configurable: true, get: () => watch, set: (f) => { if (f !== watch) deliver = f; } });
  const exportButton = await until(() => [...document.querySelectorAll('.zept-preview-head button')].find((b) => b.textContent.trim() === 'Export / Print PDF'));
  exportButton.click();
  const label = await until(() => ready[0]);
  return JSON.stringify({ label: /^print-[0-9]+$/.test(label) });
)JS",
     R"({"label":true})", false},
};

// The print window's page, once loaded: its label, and the Markdown document handed over to it
// drawn on the print page. The print dialog is not opened.
const char* k_print_check = R"JS(
  for (;;) {
    if (document.documentElement.classList.contains('print-route') && document.body.textContent.includes('Quarterly Report')) break;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
  }
  // The window has the dark theme's colours (its surface #222b38); the sheet keeps its print
  // colours: a table head is dark text on a light ground.
  const luminance = (css) => {
    const [r, g, b] = css.match(/[\d.]+/g).map(Number).map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const head = document.querySelector('.zept-print-sheet .chat-table th');
  const ground = luminance(getComputedStyle(head).backgroundColor);
  const ink = luminance(getComputedStyle(head).color);
  return JSON.stringify({
    label: /^print-[0-9]+$/.test(window.__zeptWindowLabel),
    heading: [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === 'report.md'),
    printButton: [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Print / Save PDF'),
    theme: getComputedStyle(document.documentElement).getPropertyValue('--zept-surface-2').trim(),
    tableHead: ground > 0.6 && (ground + 0.05) / (ink + 0.05) >= 4.5,
  });
)JS";
const char* k_print_expected =
    R"({"label":true,"heading":true,"printButton":true,"theme":"#222b38","tableHead":true})";

std::size_t g_step = 0;
WebKitWebView* g_view = nullptr;

// A copy of the window, taken again until two copies in a row agree: the window can show an
// earlier frame for a while after the page has drawn. The checks above do not depend on it; the
// copy is for a person to look at.
GdkPixbuf* copy_window(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  return gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                    gdk_window_get_height(window));
}

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  if (a == nullptr || b == nullptr)
    return false;
  guint la = 0, lb = 0;
  const guint8* pa = gdk_pixbuf_get_pixels_with_length(a, &la);
  const guint8* pb = gdk_pixbuf_get_pixels_with_length(b, &lb);
  return la == lb && std::memcmp(pa, pb, la) == 0;
}

// A copy in which every pixel is the same shows nothing of the page.
bool blank(GdkPixbuf* image) {
  guint length = 0;
  const guint8* pixels = gdk_pixbuf_get_pixels_with_length(image, &length);
  const int step = gdk_pixbuf_get_n_channels(image);
  for (guint i = step; i + step <= length; i += step) {
    if (std::memcmp(pixels, pixels + i, 3) != 0)
      return false;
  }
  return true;
}

void run_step(WebKitWebView* view);

struct Settling {
  WebKitWebView* view;
  std::string name;  // the screenshot's file name, without ".png"
  std::function<void()> then;
  GdkPixbuf* previous = nullptr;
  int copies = 0;
};

void next_step(WebKitWebView* view);

gboolean settle_screenshot(gpointer data) {
  auto* settling = static_cast<Settling*>(data);
  GdkPixbuf* now = copy_window(GTK_WIDGET(settling->view));
  // A window not yet drawn copies as one colour, the same each time: on a busy machine that can
  // last longer than the copies allowed, so such a copy neither settles nor counts; the deadline
  // of the whole program bounds the wait.
  const bool drawn = now != nullptr && !blank(now);
  if (drawn)
    ++settling->copies;
  const bool settled = drawn && settling->copies >= 4 && same_pixels(settling->previous, now);
  if (settling->previous != nullptr)
    g_object_unref(settling->previous);
  settling->previous = now;
  if (!settled && (!drawn || settling->copies < 40))
    return G_SOURCE_CONTINUE;
  const std::string name = settling->name;
  const std::function<void()> then = std::move(settling->then);
  delete settling;
  if (now == nullptr || blank(now)) {
    if (now != nullptr)
      g_object_unref(now);
    finish(1, "no screenshot of the window for " + name);
    return G_SOURCE_REMOVE;
  }
  gdk_pixbuf_save(now, (g_screenshots + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(now);
  then();
  return G_SOURCE_REMOVE;
}

// The test ends once every step has passed and the print window has shown its document.
bool g_steps_done = false;
bool g_print_done = false;

void finish_when_done() {
  if (g_steps_done && g_print_done)
    finish(0, "passed");
}

void next_step(WebKitWebView* view) {
  if (++g_step < std::size(k_steps))
    return run_step(view);
  g_steps_done = true;
  finish_when_done();
}

void run_step(WebKitWebView* view) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "project", "s", g_project.c_str());
  g_variant_dict_insert(&args, "live", "s", g_live_project.c_str());
  const Step& step = k_steps[g_step];
  testing_support::run_page_script(
      view, (std::string(k_prelude) + step.script).c_str(), g_variant_dict_end(&args),
      {[view, &step](const std::string& got) {
         if (got != step.expected) {
           return finish(1, std::string("unexpected ") + step.name + ":\n  got      " + got +
                                "\n  expected " + step.expected);
         }
         if (!step.screenshot)
           return next_step(view);
         g_timeout_add(250, settle_screenshot,
                       new Settling{view, step.name, [view] { next_step(view); }});
       },
       [&step](const std::string& message) {
         finish(1, std::string("the page's script failed at ") + step.name + ": " + message);
       }});
}

WebKitWebView* g_print_view = nullptr;

void on_print_window_loaded(WebKitWebView* view) {
  if (g_print_done)
    return;
  g_print_view = view;
  testing_support::run_page_script(
      view, k_print_check, nullptr,
      {[view](const std::string& got) {
         if (got != k_print_expected) {
           return finish(1, "unexpected print window:\n  got      " + got + "\n  expected " +
                                k_print_expected);
         }
         g_timeout_add(250, settle_screenshot, new Settling{view, "print-view", [] {
                                                              g_print_done = true;
                                                              finish_when_done();
                                                            }});
       },
       [](const std::string& message) {
         finish(1, "the print window's script failed: " + message);
       }});
}

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label.starts_with("print-"))
    return on_print_window_loaded(view);
  if (label != "main")
    return;
  g_view = view;
  run_step(view);
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  if (argc != 5) {
    std::fprintf(
        stderr,
        "usage: zept_studio_window_smoke <home> <project-id> <live-project-id> <screenshot-dir>\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_project = argv[2];
  g_live_project = argv[3];
  g_screenshots = argv[4];
  // On time-out the window as it stands is kept too, to show where the page stopped.
  g_timeout_add_seconds(
      480,
      [](gpointer) -> gboolean {
        const std::string name = g_step < std::size(k_steps) ? k_steps[g_step].name : "print-view";
        if (GdkPixbuf* now = g_view != nullptr ? copy_window(GTK_WIDGET(g_view)) : nullptr) {
          gdk_pixbuf_save(now, (g_screenshots + "/" + name + "-timed-out.png").c_str(), "png",
                          nullptr, nullptr);
          g_object_unref(now);
        }
        if (GdkPixbuf* now =
                g_print_view != nullptr ? copy_window(GTK_WIDGET(g_print_view)) : nullptr) {
          gdk_pixbuf_save(now, (g_screenshots + "/print-view-timed-out.png").c_str(), "png",
                          nullptr, nullptr);
          g_object_unref(now);
        }
        return finish(1, "timed out at " + name +
                             (g_print_view != nullptr ? " (the print window loaded)" : "")),
               G_SOURCE_REMOVE;
      },
      nullptr);

  int rc =
      shell::run_window(testing_support::app_window_setup(),
                        {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
                         .on_page_loaded = on_loaded});
  return rc != 0 ? rc : g_exit_code;
}
