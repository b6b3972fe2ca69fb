#!/usr/bin/python3
"""The main page in the web view that ships: what depends on the engine.

Run by tests/desktop/run inside a private session bus. The page tests run the
pages in Chromium; these read and drive the real program's main page through
WebKit's own remote inspector, where WebKitGTK may differ: the native look of
form controls and the timers of a hidden window.
"""

import base64
import os
import subprocess
import time

import harness
from harness import DesktopTestCase
from program import InspectedProgram
from waits import wait_for

# long-break: 15, 60 and 45 s.
LONG_BREAK = (15, 60, 45)


def seconds_into(steps, step_label, timer):
    """How far a run is, from the phase label ("Step 2 / 3") and the timer ("50s", "1:00")."""
    index = int(step_label.split()[1]) - 1
    if ":" in timer:
        minutes, seconds = timer.split(":")
        remaining = int(minutes) * 60 + int(seconds)
    else:
        remaining = int(timer.rstrip("s"))
    return sum(steps[:index]) + steps[index] - remaining


class MainPageInWebKitTest(DesktopTestCase):
    workdir_prefix = "corvessa-pages-"

    def start(self, name):
        self.service.reset()
        program = InspectedProgram(self.desktop, self.new_home(name))
        self.addCleanup(program.stop)
        return program, program.main_page()

    def pixel(self, page, x, y, name):
        """The colour the web view painted at page point (x, y), as "r,g,b"."""
        shot = page.command("Page.snapshotRect", {"x": x, "y": y, "width": 1, "height": 1,
                                                  "coordinateSystem": "Viewport"})
        path = os.path.join(self.workdir, name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["dataURL"].split(",", 1)[1]))
        out = subprocess.run(["/usr/bin/convert", path, "-format",
                              "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"],
                             capture_output=True, text=True, check=True)
        return out.stdout.strip()

    def test_selects_are_white_and_the_terms_row_is_a_check_row(self):
        _, page = self.start("look")
        page.wait_until("the registration overlay", "!document.getElementById('register-modal')"
                        ".classList.contains('hidden')", 20)
        row = page.evaluate("""(() => {
            const s = getComputedStyle(document.querySelector('#register-modal .cv-check'));
            return [s.display, s.columnGap, s.fontWeight];
        })()""")
        self.assertEqual(row, ["flex", "8px", "400"])

        page.evaluate("document.getElementById('btn-skip-register').click()")
        for tab, select in (("settings", "reminder-mode"), ("consult", "consult-city")):
            page.evaluate(f"document.querySelector('[data-tab=\"{tab}\"]').click()")
            box = page.wait_until(f"the {select} select on show", f"""(() => {{
                const r = document.getElementById('{select}').getBoundingClientRect();
                return r.width > 0 && [r.x, r.y, r.width, r.height];
            }})()""", 10)
            fill = page.evaluate(f"getComputedStyle(document.getElementById('{select}'))"
                                 ".backgroundColor")
            self.assertEqual(fill, "rgb(255, 255, 255)", select)
            # The painted fill, a quarter in from the left, clear of the text
            # and of any arrow: the computed colour alone misses a native look.
            x, y, width, height = box
            painted = self.pixel(page, int(x + width / 4), int(y + height - 4), select)
            self.assertEqual(painted, "255,255,255", f"{select} is painted {painted}")

    def test_a_hidden_window_keeps_the_runner_on_the_wall_clock(self):
        program, page = self.start("hidden-runner")
        main = wait_for("the main window", self.desktop.main_windows, 30)[0]
        page.wait_until("the exercise grid", "document.querySelector("
                        "'#exercise-grid .cv-ex-start[data-id=\"long-break\"]') !== null", 20)
        page.evaluate("""(() => {
            document.getElementById('btn-skip-register').click();
            document.querySelector('[data-tab="exercises"]').click();
            document.querySelector('#exercise-grid .cv-ex-start[data-id="long-break"]').click();
            document.getElementById('btn-ex-start').click();
        })()""")
        started = time.monotonic()
        self.assertEqual(page.evaluate("document.getElementById('exercise-timer').textContent"),
                         "15s")

        page.wait_until("the runner to count while shown",
                        "parseInt(document.getElementById('exercise-timer').textContent) <= 12", 10)
        self.desktop.xdo("windowactivate", "--sync", str(main))
        self.desktop.xdo("key", "--clearmodifiers", "alt+F4")
        wait_for("the main window to hide", lambda: not self.desktop.main_windows(), 10)
        page.wait_until("the page to know it is hidden", "document.visibilityState === 'hidden'", 10)
        drawn = page.evaluate("document.getElementById('exercise-timer').textContent")

        # 20 s hidden: WebKit slows the page's timers, and the page draws nothing.
        # The span is what is tested, so it is slept.
        time.sleep(max(0.0, started + 23 - time.monotonic()))
        self.assertEqual(page.evaluate("document.getElementById('exercise-timer').textContent"),
                         drawn, "the hidden page drew the runner")

        page.run_async("window.__CORVESSA__.invoke('show_main_window')")
        page.wait_until("the page to be shown", "document.visibilityState === 'visible'", 10)
        view = page.evaluate("""[document.getElementById('exercise-phase-label').textContent,
                                 document.getElementById('exercise-timer').textContent]""")
        elapsed = time.monotonic() - started
        ran = seconds_into(LONG_BREAK, *view)
        self.assertLessEqual(abs(ran - elapsed), 2.0,
                             f"the runner shows {view}, {ran} s, after {elapsed:.1f} s")
        self.assertTrue(program.running())


if __name__ == "__main__":
    harness.main()
