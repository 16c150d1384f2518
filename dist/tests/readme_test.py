#!/usr/bin/env python3
"""Runs the commands of the README's ```sh blocks, top to bottom, as a user
would at a shell in the tree, in a HOME and a runtime folder of their own.

What cannot run inside the test stands in for itself, checked:
- `make TARGET`: the Makefile must have the target (`make -n` passes);
  `make install` runs its own recipe's install step for real, so the
  program lands where the README says and is what the next lines run.
- `systemctl --user`: a stand-in that does what the user manager would do
  with the unit files it is given: a unit named by its path is linked into
  ~/.config/systemd/user/, a unit named alone must lie on the user unit
  path under HOME, `enable` needs the unit's [Install] section, `--now` and
  `start` run its ExecStart in the background, `reload` its ExecReload.
The sound device is SDL's dummy one; no bus, no display.

Then the clock the README started must be running, with what its settings
files now say in effect (quiet hours, the interval).

Usage: readme_test.py SOURCE_DIR BUILD_DIR [README]
       readme_test.py --faults SOURCE_DIR BUILD_DIR
(--faults: the check on READMEs made wrong on purpose, each failure named)."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

STUB_SYSTEMCTL = r'''
import os, re, signal, subprocess, sys, time
state = os.environ["ZX_STUB_STATE"]
home = os.environ["HOME"]
with open(os.path.join(state, "calls"), "a") as calls:
    calls.write("systemctl " + " ".join(sys.argv[1:]) + "\n")

def die(text, status=1):
    print("systemctl: " + text, file=sys.stderr)
    sys.exit(status)

args = sys.argv[1:]
if not args or args[0] != "--user":
    die("only the user's own manager is asked (systemctl --user ...)")
args = args[1:]
verb = args[0] if args else ""
now = "--now" in args
units = [a for a in args[1:] if not a.startswith("-")]
user_dir = os.path.join(home, ".config", "systemd", "user")
# The user unit path of systemd.unit(5), where it lies under HOME or the
# runtime folder: a unit found elsewhere is not the one the README installed.
search = [user_dir, os.path.join(os.environ["XDG_RUNTIME_DIR"], "systemd", "user"),
          os.path.join(home, ".local", "share", "systemd", "user")]

def unit_file(unit):
    if "/" in unit:
        if not os.path.isabs(unit) or not os.path.isfile(unit):
            die(f"Failed to {verb} unit: Unit file {unit} does not exist.")
        return unit
    name = unit if "." in unit else unit + ".service"
    for folder in search:
        if os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    die(f"Failed to {verb} unit: Unit file {name} does not exist.")

def value(text, key):
    found = re.search(r"^" + key + r"=(.*)$", text, re.M)
    return found.group(1).split() if found else None

def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

pid_file = os.path.join(state, "pid")
def running():
    if os.path.exists(pid_file):
        pid = int(open(pid_file).read())
        if alive(pid):
            return pid
    return None

def start(text):
    if running():
        return
    command = value(text, "ExecStart")
    log = open(os.path.join(state, "unit.log"), "a")
    clock = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=log, start_new_session=True)
    open(pid_file, "w").write(str(clock.pid))
    for _ in range(300):
        if clock.poll() is not None:
            die(f"{command[0]} ended with status {clock.returncode}: " +
                open(os.path.join(state, "unit.log")).read())
        status = subprocess.run([command[0], "status"], capture_output=True, text=True)
        if status.returncode == 0 and re.search(r"^module +resident$", status.stdout, re.M):
            return
        time.sleep(0.1)
    die(f"{command[0]} --resident did not answer zandelorix status")

def stop():
    pid = running()
    if pid:
        os.kill(pid, signal.SIGTERM)
        for _ in range(300):
            if not alive(pid):
                return
            time.sleep(0.1)
        die(f"the clock (pid {pid}) did not end on SIGTERM")

if verb in ("enable", "link", "start", "restart", "reload", "stop", "disable") and not units:
    die(f"{verb}: no unit named")
if verb == "daemon-reload":
    sys.exit(0)
for unit in units:
    path = unit_file(unit)
    text = open(path).read()
    name = os.path.basename(path)
    if verb in ("enable", "link") and "/" in unit:
        os.makedirs(user_dir, exist_ok=True)
        link = os.path.join(user_dir, name)
        if not os.path.lexists(link):
            os.symlink(path, link)
    if verb == "enable":
        wanted = value(text, "WantedBy")
        if not wanted:
            die(f"{name} has no [Install] WantedBy=: enabling it does nothing")
        wants = os.path.join(user_dir, wanted[0] + ".wants")
        os.makedirs(wants, exist_ok=True)
        if not os.path.lexists(os.path.join(wants, name)):
            os.symlink(path, os.path.join(wants, name))
        with open(os.path.join(state, "enabled"), "a") as enabled:
            enabled.write(name + "\n")
        if now:
            start(text)
    elif verb == "link":
        pass
    elif verb == "start":
        start(text)
    elif verb == "restart":
        stop()
        start(text)
    elif verb == "stop":
        stop()
    elif verb == "disable":
        for folder, _, files in os.walk(user_dir):
            if name in files and folder != user_dir:
                os.unlink(os.path.join(folder, name))
        if now:
            stop()
    elif verb == "reload":
        sys.exit(subprocess.run(value(text, "ExecReload")).returncode)
    elif verb == "status":
        print(f"{name}: " + ("active (running)" if running() else "inactive (dead)"))
        sys.exit(0 if running() else 3)
    else:
        die(f"{verb}: not a command this check knows")
'''

STUB_MAKE = r'''
import os, subprocess, sys
state = os.environ["ZX_STUB_STATE"]
with open(os.path.join(state, "calls"), "a") as calls:
    calls.write("make " + " ".join(sys.argv[1:]) + "\n")
args = sys.argv[1:]
targets = [a for a in args if "=" not in a and not a.startswith("-")]
dry = subprocess.run([os.environ["ZX_REAL_MAKE"], "-n", "--no-print-directory",
                      "BUILD=" + os.environ["ZX_BUILD"]] + args,
                     capture_output=True, text=True)
if dry.returncode != 0:
    sys.stderr.write(dry.stderr)
    sys.exit(dry.returncode)
if targets == ["install"]:
    step = dry.stdout.strip().split("\n")[-1]
    if not step.startswith("cmake --install "):
        sys.exit("make install: its last step is no cmake --install: " + step)
    sys.exit(subprocess.run(["sh", "-c", step]).returncode)
print("make " + " ".join(args) + ": the Makefile has it (not run inside the test)")
'''


def sh_blocks(readme):
    """The lines of the README's ```sh blocks, in order."""
    return re.findall(r"^```sh\n(.*?)^```", readme, re.M | re.S)


def environment(work, stubs):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                        "GSETTINGS_BACKEND", "XDG_CURRENT_DESKTOP", "XDG_CONFIG_HOME",
                        "XDG_STATE_HOME", "XDG_DATA_HOME", "MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    home = os.path.join(work, "home")
    run = os.path.join(work, "run")
    os.makedirs(home)
    os.makedirs(run, mode=0o700)
    env.update(HOME=home, XDG_RUNTIME_DIR=run, SDL_AUDIODRIVER="dummy",
               PATH=stubs + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
               ZX_STUB_STATE=os.path.join(work, "state"),
               ZX_REAL_MAKE=shutil.which("make"))
    os.makedirs(env["ZX_STUB_STATE"])
    return env


def write_stub(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(f"#!{sys.executable}\n{body}")
    os.chmod(path, 0o755)


def settings_in_effect(env):
    """What the clock's status must show after the README's commands: the
    quiet hours of zandelorix.conf and the interval of Zandelorix.ini."""
    folder = os.path.join(env["HOME"], ".config", "zandelorix")
    wanted = []
    try:
        with open(os.path.join(folder, "zandelorix.conf")) as conf:
            hours = re.findall(r"^\s*quiet-hours\s*=\s*(\S+)", conf.read(), re.M)
        if hours:
            wanted.append(re.compile(r"^quiet +" + re.escape(hours[-1]) + "$", re.M))
    except FileNotFoundError:
        pass
    with open(os.path.join(folder, "Zandelorix.ini")) as ini:
        interval = re.search(r"^\[AutoPlayTime\]\s+(\d+)", ini.read(), re.M)
    if interval and interval.group(1) != "0":
        wanted.append(re.compile(r"^next .*\(every " + interval.group(1) + " minutes\)", re.M))
    return wanted


def run_readme(source, build, readme_text):
    """Runs the README's commands; returns the failures found (empty: all well)."""
    blocks = sh_blocks(readme_text)
    if not blocks:
        return ["the README has no ```sh block of commands"]
    work = tempfile.mkdtemp(prefix="zx-readme-")
    stubs = os.path.join(work, "stubs")
    os.makedirs(stubs)
    write_stub(stubs, "systemctl", STUB_SYSTEMCTL)
    write_stub(stubs, "make", STUB_MAKE)
    env = environment(work, stubs)
    env["ZX_BUILD"] = os.path.abspath(build)
    script = os.path.join(work, "readme.sh")
    with open(script, "w") as f:
        f.write("".join(blocks))
        # Where the README's PATH finds the program, for the checks after.
        f.write('command -v zandelorix >"$ZX_STUB_STATE/program" || true\n')
    failures = []
    try:
        done = subprocess.run(["bash", "-e", "-x", script], cwd=source, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=240)
        print(done.stdout + done.stderr)
        if done.returncode != 0:
            last = [l for l in done.stderr.split("\n") if l.startswith("+ ")]
            return [f"a README command failed (exit {done.returncode}): "
                    f"{last[-1][2:] if last else '?'}"]
        state = env["ZX_STUB_STATE"]
        if not os.path.exists(os.path.join(state, "enabled")):
            failures.append("the README's steps enable no unit: nothing runs at login")
        pid_file = os.path.join(state, "pid")
        if not os.path.exists(pid_file):
            return failures + ["the README's steps leave no clock running"]
        with open(os.path.join(state, "program")) as found:
            program = found.read().strip()
        if not program:
            return failures + ["zandelorix is not on the PATH the README's steps give"]
        status = subprocess.run([program, "status"], env=env, capture_output=True, text=True)
        print(status.stdout + status.stderr)
        if status.returncode != 0:
            return failures + [f"zandelorix status after the README's steps: {status.stderr}"]
        for pattern in settings_in_effect(env):
            if not pattern.search(status.stdout):
                failures.append("the running clock's status lacks what its settings say: " +
                                pattern.pattern)
    finally:
        subprocess.run([os.path.join(stubs, "systemctl"), "--user", "stop", "zandelorix"],
                       env=env, capture_output=True)
        pid_file = os.path.join(env["ZX_STUB_STATE"], "pid")
        if os.path.exists(pid_file):
            try:
                os.kill(int(open(pid_file).read()), signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(work, ignore_errors=True)
    return failures


# READMEs made wrong on purpose, each with what the check must say of it.
FAULTS = [
    ("the unit enabled by name after an install under ~/.local",
     lambda t: re.sub(r'^systemctl --user enable --now .*$',
                      "systemctl --user enable --now zandelorix", t, count=1, flags=re.M),
     "a README command failed (exit 1): systemctl --user enable --now zandelorix"),
    ("a voice pack that does not ship",
     lambda t: t.replace("zandelorix voice en ", "zandelorix voice xx ", 1),
     "a README command failed (exit 2): zandelorix voice xx"),
    ("a command the program does not have",
     lambda t: t.replace("zandelorix status ", "zandelorix state ", 1),
     "a README command failed (exit 2): zandelorix state"),
    ("the settings changed but never reloaded",
     lambda t: re.sub(r"^zandelorix reload.*\n", "", t, flags=re.M),
     "the running clock's status lacks what its settings say: ^quiet"),
    ("the clock never started",
     lambda t: re.sub(r"^systemctl --user enable --now (.*)$", r"systemctl --user link \1", t,
                      count=1, flags=re.M),
     "a README command failed (exit 1): zandelorix status"),
]


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--faults":
        source, build = sys.argv[2], sys.argv[3]
        readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
        wrong = 0
        for name, make_wrong, expected in FAULTS:
            changed = make_wrong(readme)
            if changed == readme:
                print(f"FAILED: {name}: the README has no line this case changes")
                wrong += 1
                continue
            failures = run_readme(source, build, changed)
            if not any(f.startswith(expected) for f in failures):
                print(f"FAILED: {name}: expected {expected!r}, found {failures}")
                wrong += 1
            else:
                print(f"found: {name}: {[f for f in failures if f.startswith(expected)][0]}")
        return 1 if wrong else 0
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source, build = sys.argv[1], sys.argv[2]
    readme_path = sys.argv[3] if len(sys.argv) == 4 else os.path.join(source, "README.md")
    failures = run_readme(source, build, open(readme_path, encoding="utf-8").read())
    for failure in failures:
        print("FAILED: " + failure)
    print("the README's commands work as written" if not failures
          else f"{len(failures)} of the README's steps do not work")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
