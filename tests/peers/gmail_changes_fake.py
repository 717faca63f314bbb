"""Gmail routes of the Google fake for mailbox changes: thread and message
modify, label create and label delete. Loaded by pimo_peers.py; each route
answers like Gmail for a valid access token and 401 otherwise."""

import json
import urllib.parse

_MODIFY_KINDS = ("threads", "messages")
_PREFIX = "/gmail/v1/users/me/"


def handle(fake, method, path, headers, body):
    """(status, headers, body) for a route of this module, None otherwise."""
    if not path.startswith(_PREFIX):
        return None
    rest = path[len(_PREFIX):].split("/")
    if method == "POST" and len(rest) == 3 and rest[0] in _MODIFY_KINDS and rest[2] == "modify":
        return _modify(fake, headers, urllib.parse.unquote(rest[1]), body)
    if method == "POST" and rest == ["labels"]:
        return _create_label(fake, headers, body)
    if method == "DELETE" and len(rest) == 2 and rest[0] == "labels":
        return _delete_label(fake, headers, urllib.parse.unquote(rest[1]))
    return None


def _parse(body):
    try:
        value = json.loads(body.decode("utf-8"))
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def _modify(fake, headers, target, body):
    request = _parse(body)
    if request is None or not isinstance(request.get("addLabelIds", []), list) \
            or not isinstance(request.get("removeLabelIds", []), list):
        return fake._json(400, {"error": {"code": 400, "message": "Invalid modify request",
                                          "errors": [{"reason": "invalidArgument"}]}})
    return fake._authorised(headers, lambda s: {"id": target})


def _create_label(fake, headers, body):
    request = _parse(body)
    if request is None or not isinstance(request.get("name"), str) or not request["name"]:
        return fake._json(400, {"error": {"code": 400, "message": "Invalid label name",
                                          "errors": [{"reason": "invalidArgument"}]}})

    def create(state):
        label = {"id": "Label_%d" % (len(state["labels"]) + 1), "name": request["name"], "type": "user"}
        if isinstance(request.get("color"), dict):
            label["color"] = request["color"]
        state["labels"].append(label)
        return label
    return fake._authorised(headers, create)


def _delete_label(fake, headers, label_id):
    def delete(state):
        for index, label in enumerate(state["labels"]):
            if label["id"] == label_id:
                del state["labels"][index]
                return {}
        return None
    status, out, data = fake._authorised(headers, delete)
    if status == 200:
        return 204, {}, b""
    return status, out, data
