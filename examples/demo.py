"""A short tour: import orvane.email, read its versions, and show that .NET runs in this process."""
import ctypes
import os

import orvane.email as email

print("VERSION:", email.VERSION)
print("_BACKWARD_COMPATIBILITY_THRESHOLD:", email._BACKWARD_COMPATIBILITY_THRESHOLD)
print("sub-modules:", ", ".join(sorted(n for n in dir(email._lumvic) if not n.startswith("__"))))

with open("/proc/self/maps") as maps:
    coreclr = sorted({line.split()[-1] for line in maps if line.rstrip().endswith("/libcoreclr.so")})
print("runtime loaded from:", coreclr[0] if coreclr else "(not loaded)")

# Ask the hosted runtime itself, through the wrapper library that started it.
root = os.environ["NETCORE_WRAPPER_NETCORE_DIR_orvane"]
folder = max((d for d in os.listdir(root) if d.startswith("netcore")), key=lambda d: tuple(map(int, d[7:].split("."))))
wrapper = ctypes.CDLL(os.path.join(root, folder, "liborvane.embed.coreclrwrap.so"))
slot = ctypes.c_void_p()
status = wrapper.coreclr_wrap_create_delegate(b"WrpInterop.Orvane.Email", b"Orvane.Lumvic.Interop.StandinDiagnostics",
                                              b"RuntimeDescription", ctypes.byref(slot))
if status == 0:
    print(".NET says:", ctypes.PYFUNCTYPE(ctypes.py_object)(slot.value)())
else:
    print(".NET diagnostics not reachable:", status)

# A message of the library, through the generated bindings: addresses, subject, a text body and an
# HTML view that shows a linked image, an attachment, saved to a file and loaded back.
import base64
import io
import tempfile

PIXEL = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")

message = email.MailMessage(email.MailAddress("ann@example.com", "Ann"), email.MailAddress("bob@example.com"))
message.cc.append(email.MailAddress("carol@example.com"))
message.subject = "Quarterly figures"
message.body = "Hello Bob, the figures are attached."
message.priority = email.MailPriority.HIGH
view = email.AlternateView.create_alternate_view_from_string(
    '<p>Hello Bob, the figures are attached.</p><img src="cid:chart">', "utf-8", "text/html")
chart = email.LinkedResource(io.BytesIO(PIXEL), "image/png")
chart.content_id = "chart"
view.linked_resources.append(chart)
message.alternate_views.append(view)
message.add_attachment(email.Attachment(io.BytesIO(b"q1,q2\n10,12\n"), "figures.csv", "text/csv"))
print("message:", message.subject, "| to:", message.to, "| cc:", message.cc,
      "| attachments:", [a.name for a in message.attachments], "| priority:", message.priority.name)

path = os.path.join(tempfile.mkdtemp(), "message.eml")
message.save(path)
with open(path, "rb") as saved:
    print("parts in the file:", [line.split(b";")[0].decode() for line in saved.read().split(b"\r\n")
                                 if line.startswith(b"Content-Type:")])
loaded = email.MailMessage.load(path)
print("loaded back:", loaded.subject, "| from:", loaded.from_address, "| to:", loaded.to, "| body:", loaded.body)
print("  HTML:", loaded.html_body)
for resource in loaded.linked_resources:
    content = io.BytesIO()
    resource.save(content)
    print("  linked image: cid:%s, %d bytes of PNG" % (resource.content_id, len(content.getvalue())),
          content.getvalue().startswith(b"\x89PNG"))
for attachment in loaded.attachments:
    content = io.BytesIO()
    attachment.save(content)
    print("  attachment:", attachment.name, content.getvalue())
try:
    email.MailAddress(42)
except TypeError as error:
    print("no overload takes an int:", error.args[0][0])
