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

# A bound class of the library, through the generated bindings.
address = email.MailAddress("ann@example.com", "Ann")
address.participation_status = email.ParticipationStatus.ACCEPTED
print("address:", address, "| user:", address.user, "| host:", address.host,
      "| status:", address.participation_status.name)
try:
    email.MailAddress(42)
except TypeError as error:
    print("no overload takes an int:", error.args[0][0])
