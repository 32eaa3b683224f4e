#!/usr/bin/env python3
"""policy_table.py CASES SCENARIO EXPECT: turns the page policy's shared table of cases
(tests/shell/page_policy_cases.json, which the unit test decides directly) into a scenario for the
engine double and the answers the Windows page layer must give for it: the same decision for
every case."""
import json
import sys

# A command that the permission sets let the web origin's pages call.
COMMAND = "plugin:window|is_maximized"


def main():
    table = json.load(open(sys.argv[1], encoding="utf-8"))
    web = table["web_origin"]
    events = [{"navigate": web + "/dashboard", "user": True}]
    expected = []
    later = []  # expectations about the whole run, not about an order
    for number, case in enumerate(table["cases"], 1):
        kind, address, allowed = case["kind"], case["address"], case["allowed"]
        name = case["name"]
        if kind == "TopLevel":
            # From an in-window page each time, so that none of the cases is a change of fragment.
            events.append({"navigate": web + "/dashboard/case-" + name})
            events.append({"navigate": address})
            expected.append({"navigation": address, "decision": "allow" if allowed else "cancel"})
            # Refused before its request: nothing goes out for it (other kinds of case may load
            # an address of another scheme in a frame).
            if not allowed and address.startswith(("http:", "https:")):
                later.append({"never": {"network": address}})
        elif kind == "Frame":
            events.append({"frame_navigate": address})
            expected.append({"frame_navigation": address,
                             "decision": "allow" if allowed else "cancel"})
        elif kind == "NewWindow":
            events.append({"new_window": address, "user": case["gesture"],
                           "frame": not case["top"]})
            expected.append({"new_window": address, "decision": "handled"})
            later.append({"anywhere": {"opened": address}} if allowed
                         else {"never": {"opened": address}})
        elif kind == "RefusedNavigation":
            # A top-level navigation the window refuses (the address is out of scope), with or
            # without the user's act; a redirect is the next hop of an in-window load.
            redirect = case.get("redirect", False)
            if redirect:
                events.append({"navigate": web + "/dashboard/case-" + name})
            events.append({"navigate": address, "user": case["gesture"], "redirect": redirect})
            expected.append({"navigation": address, "redirect": redirect,
                             "user": case["gesture"], "decision": "cancel"})
            later.append({"never": {"network": address}})
            later.append({"anywhere": {"opened": address}} if allowed
                         else {"never": {"opened": address}})
        elif kind == "Credentials":
            events.append({"auth": address})
            expected.append({"auth": address, "decision": "prompt" if allowed else "cancel"})
        elif kind == "BridgeCall":
            call = {"kestol": "bridge-call", "id": number, "command": COMMAND}
            events.append({"message": call, "source": address, "frame": not case["top"]})
            if allowed:
                expected.append({"reply": {"kestol": "bridge-reply", "id": number, "ok": True}})
            else:
                later.append({"never": {"reply": {"id": number}}})
                later.append({"never": {"frame_reply": {"id": number}}})
        else:
            sys.exit(f"policy_table.py: case {name} has an unknown kind {kind}")
    events.append({"close": True})
    expected.append({"exit": 0})
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write("# Made by policy_table.py from the page policy's shared table of cases.\n")
        for event in events:
            out.write(json.dumps(event, ensure_ascii=False) + "\n")
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        for expectation in expected + later:
            out.write(json.dumps(expectation, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
