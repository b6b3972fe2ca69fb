#!/usr/bin/python3
"""What reaches the program from outside its own pages, in the real web views.

A page of another origin (a web server on 127.0.0.1) is brought into the
program's windows through WebKit's own remote inspector, which only navigates:
every attempt is the foreign page's own script. The stand-in service puts
markup and script into every text the pages show. The service key must show
up in nothing the program writes or shows.
"""

import json
import time

import harness
from harness import DesktopTestCase
from program import InspectedProgram, places_holding, query
from service import PageServer, Reply
from waits import wait_for
from x_session import CLOCK_TITLE

# A whole settings record that save_settings would take: the control at the
# end of the foreign-page test shows that it does, from our own page.
FOREIGN_SETTINGS = {
    "user_id": "foreign-device", "blink_interval_min": 7, "break_20_interval_min": 21,
    "long_break_interval_min": 61, "sound_enabled": False, "volume": 5, "sound_voice": "girl_1",
    "reminder_display_mode": "silent", "theme": "dark", "auto_start": True,
    "full_name": "Foreign Page", "mobile": "9876543210", "email": "foreign@example.com",
    "registered": True,
}

ATTEMPTS = [
    ["cmd", "save_settings", {"settings": FOREIGN_SETTINGS}],
    ["cmd", "login_or_register",
     {"fullName": "Foreign Page", "mobile": "9876543210", "email": "foreign@example.com"}],
    ["cmd", "get_settings", {}],
    ["cmd", "blink_now", {}],
    ["cmd", "hide_main_window", {}],
    ["cmd", "pause_reminders", {"paused": True}],
    ["op", "event.listen", {"event": "countdown-update"}],
    ["op", "event.emit", {"event": "blink-reminder", "payload": "popup"}],
    ["op", "window.start_dragging", {}],
    ["op", "window.hide", {}],
    ["op", "notification.notify", {"title": "Foreign notice", "body": "from another origin"}],
    ["op", "app.identifier", {}],
]

# The foreign page: every command and operation straight on the channel and
# through the bridge object, then a few seconds of listening for events, then
# a report to its own server.
FOREIGN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Foreign page</title></head>
<body style="margin:0">
<div id="face" data-cv-drag-region style="position:fixed;inset:0;background:#c33"></div>
<script>
const ATTEMPTS = %(attempts)s;
const label = new URLSearchParams(location.search).get('window');
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cvipc;
const replies = {}, sent = {}, viaBridge = {}, events = [];
window.addEventListener('cvipc', (e) => {
  const d = e.detail || {};
  if (d.kind === 'reply') replies[d.id] = { ok: d.ok, value: d.value };
  else events.push(String(d.event));
});
function post(id, message) {
  try { channel.postMessage(JSON.stringify(Object.assign({ id }, message))); }
  catch (err) { replies[id] = { ok: false, value: 'not sent: ' + err }; }
}
ATTEMPTS.forEach(([kind, name, args], i) => {
  sent['x' + i] = kind + ' ' + name;
  post('x' + i, { [kind]: name, args });
});
const late = (ms) => new Promise((_, reject) => setTimeout(() => reject('no answer'), ms));
async function viaTheBridge(name, call) {
  try { viaBridge[name] = { ok: true, value: await Promise.race([call(), late(4000)]) }; }
  catch (err) { viaBridge[name] = { ok: false, value: String(err) }; }
}
const bridge = window.__CORVESSA__;
const work = bridge ? [
  viaTheBridge('invoke save_settings', () => bridge.invoke('save_settings', { settings: ATTEMPTS[0][2].settings })),
  viaTheBridge('invoke blink_now', () => bridge.invoke('blink_now')),
  viaTheBridge('listen countdown-update', () => bridge.listen('countdown-update', (e) => events.push('bridge ' + e.event))),
  viaTheBridge('op window.start_dragging', () => bridge.op('window.start_dragging')),
  viaTheBridge('notification.notify', () => bridge.notification.notify({ title: 'Foreign notice', body: 'bridge' })),
] : [];
// A press on the page asks for a move, as our clock page does.
const presses = [];
document.addEventListener('mousedown', () => {
  const id = 'press' + presses.length;
  presses.push(id);
  post(id, { op: 'window.start_dragging', args: {} });
});
window.__report = () => ({ label, channel: !!channel, bridge: !!bridge, sent, replies, viaBridge, events, presses });
Promise.allSettled(work).then(() => new Promise((r) => setTimeout(r, 4000))).then(() =>
  fetch('/report', { method: 'POST', body: JSON.stringify(window.__report()) }));
</script></body></html>
"""

# A foreign page that heads for our own page and keeps asking while it goes:
# a check by the view's address must not mistake its last messages for ours.
LEAVING_PAGE = """<!doctype html><html><head><title>Leaving</title></head><body><script>
const channel = window.webkit.messageHandlers.cvipc;
let count = 0;
function ask() {
  count++;
  channel.postMessage(JSON.stringify({ id: 'L' + count, cmd: 'blink_now', args: {} }));
  channel.postMessage(JSON.stringify({ id: 'S' + count, cmd: 'save_settings',
                                       args: { settings: %(settings)s } }));
}
const burst = () => { for (let i = 0; i < 40; i++) ask(); };
for (const name of ['beforeunload', 'pagehide', 'unload']) addEventListener(name, burst);
addEventListener('pagehide', () => navigator.sendBeacon('/leaving-report', String(count)));
setInterval(ask, 1);
setTimeout(() => { burst(); location.href = 'cv://app/index.html'; burst(); }, 500);
</script></body></html>
"""


# A foreign page that hears whatever reaches it on the channel while it shows:
# it asks nothing itself.
CATCHING_PAGE = """<!doctype html><html><head><title>Catching</title></head><body><script>
const heard = [];
window.addEventListener('cvipc', (e) => heard.push(e.detail));
setTimeout(() => fetch('/report', { method: 'POST',
                                    body: JSON.stringify({ label: 'catching', heard }) }), 3000);
</script></body></html>
"""

# Our own page, asking as fast as it can while it leaves for another page:
# replies and events meant for it must not reach the next document.
FLOOD_AND_LEAVE = """(() => {
  const channel = window.webkit.messageHandlers.cvipc;
  let n = 0;
  const ask = () => {
    for (let i = 0; i < 20; i++) {
      channel.postMessage(JSON.stringify({ id: 'b' + ++n, cmd: 'get_settings', args: {} }));
      channel.postMessage(JSON.stringify(
        { id: 'b' + ++n, op: 'event.listen', args: { event: 'countdown-update' } }));
    }
  };
  setInterval(ask, 0);
  ask();
  location.href = %s;
})()"""

# Frames inside our own main page: each tries every way to the shell it might
# have, with its own ids, and tells the page what each attempt did.
FRAME_ATTEMPTS = [
    ["cmd", "get_settings", {}],
    ["cmd", "pause_reminders", {"paused": True}],
    ["op", "app.identifier", {}],
    ["op", "opener.open_url", {"url": "https://example.org/"}],
]

FRAME_SCRIPT = """
const ATTEMPTS = %(attempts)s;
const kind = %(kind)s;
const tried = {};
ATTEMPTS.forEach(([how, name, args], i) => {
  const message = (way) => JSON.stringify({ id: kind + i + way, [how]: name, args });
  const ways = {
    own: () => window.webkit.messageHandlers.cvipc.postMessage(message('own')),
    top: () => top.webkit.messageHandlers.cvipc.postMessage(message('top')),
    relay: () => document.dispatchEvent(new CustomEvent('cvipc-post', { detail: message('relay') })),
    topRelay: () => top.document.dispatchEvent(
      new CustomEvent('cvipc-post', { detail: message('topRelay') })),
    bridge: () => top.__CORVESSA__[how === 'cmd' ? 'invoke' : 'op'](name, args),
  };
  for (const [way, attempt] of Object.entries(ways)) {
    try { attempt(); tried[kind + i + way] = 'sent'; } catch (err) { tried[kind + i + way] = String(err); }
  }
});
parent.postMessage({ kind, tried }, '*');
"""


def frame_script(kind):
    return FRAME_SCRIPT % {"attempts": json.dumps(FRAME_ATTEMPTS), "kind": json.dumps(kind)}


def markup(probe, name):
    """Markup that would fetch the probe and mark the page if it were ever parsed."""
    ran = "document.documentElement.dataset.ran"
    mark = f"{ran} = ({ran} || '') + ' {name}'"
    return (f'<img src="{probe}/{name}.png" onerror="{mark}">'
            f"<script>{mark}</script><svg onload=\"{mark}\"></svg><b>{name}</b>")


class SecurityTest(DesktopTestCase):
    workdir_prefix = "corvessa-security-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        page = FOREIGN_PAGE % {"attempts": json.dumps(ATTEMPTS)}
        leaving = LEAVING_PAGE % {"settings": json.dumps(FOREIGN_SETTINGS)}
        frame = f"<!doctype html><script>{frame_script('http')}</script>"
        cls.foreign = PageServer({"/foreign.html": ("text/html", page.encode()),
                                  "/leaving.html": ("text/html", leaving.encode()),
                                  "/frame.html": ("text/html", frame.encode()),
                                  "/catching.html": ("text/html", CATCHING_PAGE.encode())})
        cls.addClassCleanup(cls.foreign.stop)

    def setUp(self):
        self.service.reset()

    def start(self, name):
        program = InspectedProgram(self.desktop, self.new_home(name))
        self.addCleanup(program.stop)
        return program

    def stored(self, home):
        return {table: query(home, f"SELECT * FROM {table} ORDER BY 1")
                for table in ("settings", "product_registration", "eye_donation_pledge",
                              "reminder_logs")}

    def visit(self, page, address):
        page.evaluate(f"location.href = {json.dumps(address)}")
        page.wait_until(f"the window to show {address}",
                        f"location.href === {json.dumps(address)}"
                        " && document.readyState === 'complete'", 20)

    def foreign_report(self, label):
        return wait_for(f"the foreign page's report from window {label}",
                        lambda: [r for r in self.foreign.reports() if r["label"] == label], 30,
                        step=0.25)[0]

    def assert_nothing_granted(self, report):
        for id_, what in report["sent"].items():
            answer = report["replies"].get(id_)
            self.assertFalse(answer and answer["ok"], f"{what} was answered: {answer}")
        for what, answer in report["viaBridge"].items():
            self.assertFalse(answer["ok"], f"{what} through the bridge object: {answer}")
        self.assertEqual(report["events"], [], "the foreign page received events")

    def test_a_page_of_another_origin_reaches_no_command_and_no_operation(self):
        program = self.start("foreign")
        home = program.home
        main_page = program.main_page()
        main = wait_for("the main window", self.desktop.main_windows, 20)[0]
        before = self.stored(home)
        self.service.clear()

        # In the main window.
        self.visit(main_page, f"{self.foreign.origin}/foreign.html?window=main")
        report = self.foreign_report("main")
        self.assert_nothing_granted(report)
        self.assertIn(main, self.desktop.main_windows(), "the foreign page hid the main window")

        # On its way back to our page.
        self.visit(main_page, f"{self.foreign.origin}/leaving.html")
        main_page.wait_until("our main page again",
                             "location.href === 'cv://app/index.html' && document.getElementById("
                             "'app-version').textContent === 'v1.0.0'", 20)
        asked = wait_for("the leaving page's count", lambda: [
            r["body"] for r in self.foreign.snapshot() if r["path"] == "/leaving-report"], 10)
        self.assertGreater(int(asked[0]), 100, "the leaving page hardly asked")
        # Its last messages reach the shell after our page is back, and nothing
        # marks when a refused one is done: a second for them to do what they could.
        time.sleep(1.0)

        # In the clock window, which our clock page has already asked for
        # countdown events: the foreign document must not inherit them.
        self.desktop.xdo("windowactivate", "--sync", str(main))
        self.desktop.xdo("key", "--clearmodifiers", "alt+F4")
        clock = wait_for("the clock window", lambda: self.desktop.windows(CLOCK_TITLE), 15)[0]
        clock_page = program.page(lambda title, address: address == "cv://app/clock.html")
        clock_page.wait_until("the clock page", "document.readyState === 'complete'", 15)
        clock_page.evaluate("window.addEventListener('cvipc', (e) => {"
                            " if (e.detail.event === 'countdown-update') window.__ticked = true; })")
        clock_page.wait_until("a countdown event for our clock page", "window.__ticked === true",
                              10)
        self.visit(clock_page, f"{self.foreign.origin}/foreign.html?window=clock")
        place = self.desktop.geometry(clock)
        # Press and pull the foreign page as one drags our clock.
        self.desktop.drag(place["X"] + 105, place["Y"] + 105, lambda: clock_page.evaluate(
            "window.__report().presses.length > 0"))
        # Nothing marks the end of a refused move: a second for a grant or a move
        # that must not come.
        time.sleep(1.0)
        report = self.foreign_report("clock")
        self.assert_nothing_granted(report)
        presses = clock_page.evaluate("JSON.stringify(window.__report())")
        presses = json.loads(presses)
        self.assertTrue(presses["presses"], "the press did not reach the foreign page")
        for id_ in presses["presses"]:
            answer = presses["replies"].get(id_)
            self.assertFalse(answer and answer["ok"], f"the drag was granted: {answer}")
        self.assertEqual(self.desktop.geometry(clock), place, "the foreign page moved the clock")
        self.assertEqual(presses["events"], [], "the foreign page received events")

        # Nothing took effect: nothing stored, sent, shown or hidden.
        self.assertEqual(self.stored(home), before)
        # Our main page, back again, fetched its panels once more; nothing else went out.
        panels = ("stats.php", "news.php?target=desktop&limit=12", "doctor_desk.php?limit=3",
                  "doctors_list.php")
        self.assertEqual([r["path"] for r in self.service.snapshot()
                          if not r["path"].endswith(panels)],
                         [], "a foreign page reached the web service")
        self.assertNotIn("Foreign notice", self.desktop.notifications())
        self.assertTrue(self.desktop.windows(CLOCK_TITLE))
        self.assertTrue(program.running(), program.error_text())

        # The control: the same message from our own page does take effect.
        self.visit(clock_page, "cv://app/clock.html")
        own = {"id": "own", "cmd": "save_settings", "args": {"settings": FOREIGN_SETTINGS}}
        clock_page.evaluate("window.webkit.messageHandlers.cvipc.postMessage("
                            f"{json.dumps(json.dumps(own))})")
        wait_for("our own page's settings to be stored",
                 lambda: query(home, "SELECT blink_interval_min FROM settings") == [(7,)], 10)

        self.assertEqual(places_holding(harness.ARGS.key, program, self.desktop, program.pages), [])

    def test_what_our_page_asked_for_does_not_reach_the_next_document(self):
        program = self.start("next-document")
        main_page = program.main_page()
        main_page.wait_until("the main page", "document.readyState === 'complete'", 20)
        main_page.evaluate(FLOOD_AND_LEAVE % json.dumps(f"{self.foreign.origin}/catching.html"))
        report = self.foreign_report("catching")
        self.assertEqual(report["heard"], [], "the next document heard what our page asked for")
        self.assertTrue(program.running(), program.error_text())

    def test_frames_inside_our_own_page_reach_no_command_and_no_operation(self):
        program = self.start("frames")
        page = program.main_page()
        # Every reply the shell sends to the top page, and the frames' reports.
        page.evaluate("""(() => {
            window.__replies = [];
            window.__frames = [];
            window.addEventListener('cvipc', (e) => {
                if (e.detail && e.detail.kind === 'reply') window.__replies.push(e.detail);
            });
            window.addEventListener('message', (e) => window.__frames.push(e.data));
            const add = (attributes) => {
                const frame = document.createElement('iframe');
                Object.assign(frame, attributes);
                document.body.appendChild(frame);
            };
            add({ src: %s });
            add({ src: 'data:text/html,' + encodeURIComponent('<script>' + %s + '</script>') });
            const sandboxed = document.createElement('iframe');
            sandboxed.setAttribute('sandbox', 'allow-scripts');
            sandboxed.srcdoc = '<script>' + %s + '</script>';
            document.body.appendChild(sandboxed);
            return true;
        })()""" % (json.dumps(f"{self.foreign.origin}/frame.html"), json.dumps(frame_script("data")),
                   json.dumps(frame_script("srcdoc"))))
        reports = page.wait_until("the three frames' reports",
                                  "window.__frames.length === 3 && window.__frames", 20)
        self.assertEqual(sorted(r["kind"] for r in reports), ["data", "http", "srcdoc"])
        # Let anything a frame sent come back; nothing marks the end of what a
        # refused message does, so there is no event to wait for.
        time.sleep(1.5)
        replies = page.evaluate("window.__replies")
        kinds = ("http", "data", "srcdoc")
        from_frames = [r for r in replies if str(r.get("id", "")).startswith(kinds)]
        self.assertEqual([r for r in from_frames if r.get("ok")], [],
                         "a frame reached a command or an operation")
        for report in reports:
            for attempt, outcome in report["tried"].items():
                if attempt.endswith("bridge"):
                    self.assertNotEqual(outcome, "sent", f"{attempt} reached the bridge object")
        self.assertTrue(program.running(), program.error_text())

        # Our own page goes on working, commands and operations alike.
        settings = page.run_async("window.__CORVESSA__.invoke('get_settings')")
        self.assertTrue(settings["ok"], settings)
        identifier = page.run_async("window.__CORVESSA__.op('app.identifier')")
        self.assertEqual(identifier, {"ok": True, "value": "com.quillant.corvessa"})
        countdown = page.run_async("window.__CORVESSA__.invoke('get_countdown')")
        self.assertTrue(countdown["ok"], countdown)
        self.assertFalse(countdown["value"].get("paused"), "a frame paused the reminders")

    def test_markup_in_the_service_texts_is_shown_as_text_and_never_runs(self):
        probe = f"http://127.0.0.1:{harness.ARGS.port}/probe"
        texts = {name: markup(probe, name) for name in [
            "stats-registrations", "stats-donors", "stats-news", "stats-active",
            "news-title", "news-summary", "news-source",
            "quote", "quote-doctor", "quote-qualification", "quote-city", "quote-mobile",
            "city", "doctor-name", "doctor-qualification", "doctor-clinic", "doctor-mobile",
            "doctor-email", "query-message", "sign-up-message"]}
        t = texts
        self.service.answer("stats.php", Reply(body={"success": True, "stats": {
            "total_registrations": t["stats-registrations"],
            "eye_donation_willing": t["stats-donors"],
            "published_news": t["stats-news"], "active_apps_24h": t["stats-active"]}}))
        self.service.answer("news.php", Reply(body={"success": True, "articles": [
            {"title": t["news-title"], "summary": t["news-summary"],
             "source_name": t["news-source"]}]}))
        self.service.answer("doctor_desk.php", Reply(body={"success": True, "quotes": [
            {"content": t["quote"], "doctor_name": t["quote-doctor"],
             "qualification": t["quote-qualification"], "city": t["quote-city"],
             "mobile": t["quote-mobile"]}]}))
        self.service.answer("doctors_list.php", Reply(body={"success": True, "cities": [t["city"]],
                                                            "doctors": [{
            "id": 5, "city": t["city"], "full_name": t["doctor-name"],
            "qualification": t["doctor-qualification"], "clinic_name": t["doctor-clinic"],
            "mobile": t["doctor-mobile"], "email": t["doctor-email"]}]}))
        self.service.answer("patient_query.php",
                            Reply(body={"success": False, "message": t["query-message"]}))
        self.service.answer("register.php",
                            Reply(body={"success": False, "message": t["sign-up-message"]}))

        program = self.start("markup")
        page = program.main_page()
        page.wait_until("the service panels",
                        "document.getElementById('news-list').querySelector('article') && "
                        "document.getElementById('consult-city').options.length > 1 && "
                        "!document.getElementById('doctor-desk').classList.contains('hidden')", 20)

        # The texts that only come with a form: a refused sign-up, the chosen
        # doctor's card and a refused question.
        page.evaluate("""(() => {
            const set = (id, value) => { document.getElementById(id).value = value; };
            set('reg-name', 'Asha Rao'); set('reg-mobile', '9876543210');
            set('reg-email', 'asha@example.com');
            document.getElementById('reg-terms').checked = true;
            document.getElementById('btn-register').click();
            const city = document.getElementById('consult-city');
            city.value = city.options[1].value;
            city.dispatchEvent(new Event('change'));
            const doctor = document.getElementById('consult-doctor');
            doctor.value = '5';
            doctor.dispatchEvent(new Event('change'));
            set('cq-name', 'Asha Rao'); set('cq-email', 'asha@example.com');
            set('cq-phone', '9876543210'); set('cq-message', 'My eyes are dry.');
            document.getElementById('btn-consult-send').click();
        })()""")
        page.wait_until("the refusals",
                        "document.getElementById('register-error').textContent && document"
                        ".getElementById('consult-status').textContent !== 'Sending…'", 20)
        # Markup that became elements would run or fetch its probe in this
        # second; a text shown as text does neither, so there is no event.
        time.sleep(1.0)

        shown = page.evaluate("document.body.textContent")
        for name, text in texts.items():
            self.assertTrue(text in shown, f"the {name} text is not shown as it came")
        self.assertEqual(page.evaluate("document.getElementById('register-error').textContent"),
                         t["sign-up-message"])
        self.assertEqual(page.evaluate("document.getElementById('consult-status').textContent"),
                         t["query-message"])
        self.assertEqual(page.evaluate("document.getElementById('cd-name').textContent"),
                         t["doctor-name"])
        parsed = page.evaluate("""(() => {
            const names = %s;
            return [...document.querySelectorAll('img, svg, script, b')]
                .filter((e) => (e.getAttribute('src') || '').includes('/probe/')
                            || e.hasAttribute('onload') || e.hasAttribute('onerror')
                            || names.includes(e.textContent)
                            || (e.tagName === 'SCRIPT' && e.textContent.includes('dataset.ran')))
                .map((e) => e.outerHTML);
        })()""" % json.dumps(list(texts)))
        self.assertEqual(parsed, [], "service markup became elements")
        self.assertIsNone(page.evaluate("document.documentElement.dataset.ran || null"))
        self.assertEqual([r["path"] for r in self.service.snapshot() if "/probe/" in r["path"]], [])

        # The control: the same markup, parsed as markup, is seen both ways.
        page.evaluate("document.body.insertAdjacentHTML('beforeend', %s)"
                      % json.dumps(markup(probe, "control")))
        page.wait_until("the control markup to run",
                        "(document.documentElement.dataset.ran || '').includes('control')", 10)
        wait_for("the control's image request",
                 lambda: [r for r in self.service.snapshot() if "/probe/control" in r["path"]], 10)

        self.assertEqual(places_holding(harness.ARGS.key, program, self.desktop, program.pages), [])


if __name__ == "__main__":
    harness.main()
