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

# A message of the library, through the generated bindings: addresses, subject, an attachment,
# saved to a file and loaded back.
import io
import tempfile

message = email.MailMessage(email.MailAddress("ann@example.com", "Ann"), email.MailAddress("bob@example.com"))
message.cc.append(email.MailAddress("carol@example.com"))
message.subject = "Quarterly figures"
message.body = "Hello Bob, the figures are attached."
message.priority = email.MailPriority.HIGH
message.add_attachment(email.Attachment(io.BytesIO(b"q1,q2\n10,12\n"), "figures.csv", "text/csv"))
print("message:", message.subject, "| to:", message.to, "| cc:", message.cc,
      "| attachments:", [a.name for a in message.attachments], "| priority:", message.priority.name)

path = os.path.join(tempfile.mkdtemp(), "message.eml")
message.save(path)
loaded = email.MailMessage.load(path)
print("loaded back:", loaded.subject, "| from:", loaded.from_address, "| to:", loaded.to, "| body:", loaded.body)
for attachment in loaded.attachments:
    content = io.BytesIO()
    attachment.save(content)
    print("  attachment:", attachment.name, content.getvalue())
try:
    email.MailAddress(42)
except TypeError as error:
    print("no overload takes an int:", error.args[0][0])
