#!/usr/bin/python3
"""The staff console in a real browser against a kivora-server on loopback, with the headless app
on the same server: a staff member sets up their account from the mailed link, signs in, publishes
a message with a picture that the app's inbox then shows, edits the pharmacy rota that the app's
pharmacy list then shows, and sends a notification that the running app receives.

usage: console_browser_test.py KIVORA_SERVER KIVORA SCREENSHOT_FOLDER

Exits 77 (a skip for CTest) when chromium, its driver or selenium is not installed. Everything it
starts runs on 127.0.0.1 in a temp folder, and is stopped and removed when it ends, failed or not.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PATIENT = "demo.patient@orvanta.example"
STAFF = "rota.keeper@orvanta.example"
PASSWORD = "seven long words for the lab"
# How long anything may take before the test gives up: far beyond what a slow machine needs.
PATIENCE = 60

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import WebDriverException
except ImportError:
    webdriver = None


def fail(message):
    raise AssertionError(message)


def wait_until(what, check, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail("gave up waiting for " + what)


class Server:
    """kivora-server serve on a free loopback port."""

    def __init__(self, binary, data):
        self.process = subprocess.Popen(
            [binary, "serve", "--listen", "127.0.0.1:0", "--data", data],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        found = re.search(r"http://127\.0\.0\.1:\d+", line)
        if not found:
            fail("the server did not start: " + line)
        self.url = found.group(0)
        # Its later lines are read away so that it never blocks on a full pipe.
        threading.Thread(target=lambda: self.process.stderr.read(), daemon=True).start()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=PATIENCE)


class HeadlessApp:
    """kivora --headless, one command line in, one answer line out."""

    def __init__(self, binary, data, backend):
        self.process = subprocess.Popen(
            [binary, "--headless", "--data-dir", data, "--backend", backend + "/"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def send(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if not answer.get("ok"):
            fail("the app refused %s: %s" % (command, answer))
        return answer

    def settle(self):
        return self.send({"cmd": "settle", "timeout": 20})

    def wait_for_log(self, wanted):
        def seen():
            self.send({"cmd": "advance", "seconds": 0.1})
            return any(line["text"] == wanted for line in self.send({"cmd": "log"})["lines"])
        wait_until("the app's log line " + wanted, seen)

    def stop(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        self.process.terminate()
        self.process.wait(timeout=PATIENCE)


def mails(outbox):
    if not os.path.isdir(outbox):
        return []
    found = []
    for name in os.listdir(outbox):
        if name.endswith(".eml"):
            with open(os.path.join(outbox, name), encoding="utf-8", newline="") as mail:
                found.append((os.path.getmtime(os.path.join(outbox, name)), name, mail.read()))
    return [text for _, _, text in sorted(found)]


def newest_mail_to(outbox, address, pattern, after=0):
    def find():
        for text in reversed(mails(outbox)[after:]):
            if ("To: " + address + "\r\n") in text:
                match = re.search(pattern, text)
                if match:
                    return match.group(1)
        return None
    return wait_until("a mail to " + address, find)


def sign_in_app(app, outbox):
    before = len(mails(outbox))
    app.send({"cmd": "call", "target": "LanguageScript.buttonEnglish", "args": []})
    app.send({"cmd": "call", "target": "CanvasScript.ActivateCanvas", "args": [3]})  # the login screen
    app.send({"cmd": "set_text", "widget": "ConnectionScript.emailCode", "text": PATIENT})
    app.send({"cmd": "call", "target": "ConnectionScript.ButtonSendCode", "args": []})
    app.settle()
    code = newest_mail_to(outbox, PATIENT, r"is:\s+([0-9]{6})", before)
    app.send({"cmd": "set_text", "widget": "ConnectionScript.checkCode", "text": code})
    app.send({"cmd": "call", "target": "ConnectionScript.ButtonCheckCode", "args": []})
    app.settle()
    app.send({"cmd": "advance", "seconds": 1})
    app.settle()


def inbox_titles(app):
    app.send({"cmd": "click", "widget": "@FooterBar/buttonMessages"})
    app.settle()
    tree = app.send({"cmd": "tree", "widget": "ConnectionScript.parentMessages", "depth": 2})["tree"]
    return [row["nodes"][1]["text"] for row in tree["nodes"]]


def pharmacy_names(app):
    app.send({"cmd": "call", "target": "ConnectionScript.LoadBotika", "args": []})
    app.settle()
    tree = app.send({"cmd": "tree", "widget": "ConnectionScript.botikaParent", "depth": 2})["tree"]
    return [row["nodes"][0]["text"] for row in tree["nodes"]]


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1280,1100", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-default-apps", "--metrics-recording-only",
                     "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(PATIENCE)
    return driver


def fill(driver, field_id, text):
    field = driver.find_element(By.ID, field_id)
    field.clear()
    field.send_keys(text)


def left(page):
    """A wait's condition: the page whose root element this is has been replaced. Asked while the
    browser swaps documents, chromium may answer that the node is in no document instead of
    calling it stale; both mean the old page is gone."""
    def gone(_driver):
        try:
            page.is_enabled()
            return False
        except WebDriverException:
            return True
    return gone


def submit(driver, form_action):
    button = driver.find_element(By.CSS_SELECTOR, "form[action='%s'] button[type=submit]" % form_action)
    page = driver.find_element(By.TAG_NAME, "html")
    button.click()
    # The old page is gone once its root is stale; then the answer has loaded.
    WebDriverWait(driver, PATIENCE).until(left(page))
    WebDriverWait(driver, PATIENCE).until(lambda d: d.execute_script("return document.readyState") == "complete")


def refused_by_policy(driver):
    """What the page's Content-Security-Policy stopped since the last call: nothing should be."""
    return [entry["message"] for entry in driver.get_log("browser")
            if "Content Security Policy" in entry["message"] or "Refused to" in entry["message"]]


def sign_in_by_keyboard(driver, email, password):
    """Tab from the top of the page to each field and press Enter, as without a mouse."""
    driver.find_element(By.TAG_NAME, "body").click()
    focused = lambda: driver.switch_to.active_element
    for wanted, text in (("email", email), ("password", password)):
        for _ in range(10):
            focused().send_keys(Keys.TAB)
            if focused().get_attribute("id") == wanted:
                break
        else:
            fail("the keyboard does not reach the field " + wanted)
        focused().send_keys(text)
    page = driver.find_element(By.TAG_NAME, "html")
    focused().send_keys(Keys.ENTER)
    WebDriverWait(driver, PATIENCE).until(left(page))
    WebDriverWait(driver, PATIENCE).until(lambda d: d.current_url.endswith("/console/"))


def main():
    server_binary, app_binary, screenshots = sys.argv[1:4]
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER) and webdriver):
        print("SKIPPED: the browser test needs Debian's chromium, chromium-driver and python3-selenium")
        return SKIP
    os.makedirs(screenshots, exist_ok=True)
    if os.path.exists(os.path.join(screenshots, "failure.png")):
        os.remove(os.path.join(screenshots, "failure.png"))
    root = tempfile.mkdtemp(prefix="kivora-console-browser-")
    server = app = driver = None
    try:
        data = os.path.join(root, "server")
        outbox = os.path.join(data, "outbox")
        subprocess.run([server_binary, "seed-demo", "--data", data], check=True, stdout=subprocess.DEVNULL)
        server = Server(server_binary, data)
        subprocess.run([server_binary, "admin", "add-staff", "--data", data, "--email", STAFF,
                        "--role", "admin", "--public-address", server.url],
                       check=True, stdout=subprocess.DEVNULL)
        link = newest_mail_to(outbox, STAFF, r"(http://\S+/console/set-up\?token=[0-9a-f]{64})")

        app = HeadlessApp(app_binary, os.path.join(root, "app"), server.url)
        sign_in_app(app, outbox)

        driver = browser()
        shot = lambda name: driver.save_screenshot(os.path.join(screenshots, name + ".png"))

        # The set-up link, then the sign-in, in the browser alone.
        driver.get(link)
        shot("set-up")
        fill(driver, "password", PASSWORD)
        fill(driver, "repeat", PASSWORD)
        submit(driver, "/console/set-up")
        if "/console/sign-in" not in driver.current_url:
            fail("the set-up did not lead to the sign-in: " + driver.current_url)
        shot("sign-in")
        sign_in_by_keyboard(driver, STAFF, PASSWORD)
        shot("console")

        # A message with a picture (one of the demo's, saved as a file) reaches the app's inbox.
        picture = os.path.join(root, "flu.jpg")
        with urllib.request.urlopen(server.url + "/backend/Images/Messages/message-1.jpg", timeout=PATIENCE) as reply:
            with open(picture, "wb") as file:
                file.write(reply.read())
        title = "Flu shots from Monday"
        driver.get(server.url + "/console/messages?language=English")
        fill(driver, "title", title)
        fill(driver, "text", "Come by the laboratory without an appointment.\nMonday to Friday.")
        driver.find_element(By.ID, "picture").send_keys(picture)
        submit(driver, "/console/messages/add")
        if title not in driver.page_source:
            fail("the console does not list the new message")
        shot("messages")
        titles = inbox_titles(app)
        if not titles or titles[0] != title:
            fail("the app's inbox does not show the new message first: %s" % titles)

        # The rota: the first pharmacy of this month renamed in the table, as the app lists it.
        driver.get(server.url + "/console/pharmacies")
        before = pharmacy_names(app)
        fill(driver, "name-1", "Botika Console")
        submit(driver, "/console/pharmacies/save")
        shot("pharmacies")
        after = pharmacy_names(app)
        if not after or after[0] != "Botika Console" or after[1:] != before[1:]:
            fail("the app's pharmacy list did not change as edited: %s then %s" % (before, after))

        # A notification to every patient, confirmed with its device count, reaches the running app.
        app.wait_for_log("SUBSCRIPTION stateChanges.to.subscribed: True")
        driver.get(server.url + "/console/notification")
        fill(driver, "body", "Your results are in")
        driver.find_element(By.ID, "audience-all").click()
        submit(driver, "/console/notification/confirm")
        reach = re.search(r"will reach <strong>(\d+) devices?", driver.page_source)
        if not reach or int(reach.group(1)) < 1:
            fail("the confirmation does not say it reaches the app's device")
        shot("notification-confirm")
        submit(driver, "/console/notification/send")
        app.wait_for_log("HandleNotificationReceived: Your results are in")

        for page in ("texts", "menu-picture", "staff", "audit"):
            driver.get(server.url + "/console/" + page)
            shot(page)
        blocked = refused_by_policy(driver)
        if blocked:
            fail("the pages' own policy blocked parts of them: %s" % blocked)
        # At 200 % zoom the pages reflow into half the width instead of running off the side.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 640, "height": 550, "deviceScaleFactor": 2, "mobile": False})
        for page in ("pharmacies", "messages"):
            driver.get(server.url + "/console/" + page)
            # The rota's table may scroll sideways in its own box; the page itself does not.
            if driver.execute_script("return document.documentElement.scrollWidth > window.innerWidth + 1"):
                fail("the %s page is wider than the window at 200 %%" % page)
            shot(page + "-200-percent")
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        driver.get(server.url + "/console/audit")
        if "notification sent" not in driver.page_source or STAFF not in driver.page_source:
            fail("the audit log does not name the notification and who sent it")

        # Signed out, nothing of the console is shown any more.
        submit(driver, "/console/sign-out")
        driver.get(server.url + "/console/messages")
        if "/console/sign-in" not in driver.current_url:
            fail("a signed-out browser still sees the messages page")
        print("console browser test passed; screenshots in " + screenshots)
        return 0
    except Exception:
        if driver is not None:
            driver.save_screenshot(os.path.join(screenshots, "failure.png"))
            print("the browser's page at the failure: " + os.path.join(screenshots, "failure.png"), file=sys.stderr)
        raise
    finally:
        for part in (driver, app, server):
            if part is None:
                continue
            try:
                part.quit() if part is driver else part.stop()
            except Exception as error:  # a failed stop must not hide the test's own failure
                print("while stopping: %s" % error, file=sys.stderr)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
