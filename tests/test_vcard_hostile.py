"""Huge and hostile vCards, each read in a child watched for time and resident memory: a value
folded a million times or broken by a million quoted-printable soft breaks is read in linear time,
a large photo is decoded without several copies, and a content line past the reader's limit is
refused with a message that names its property."""
import pytest

from bounded_child import BIG_MEMORY, GiB, MiB, assert_clear_refusal, run_bounded

PRELUDE = """
import base64, io, time
import orvane.email as e
v = e.personalinfo.vcard

def folded(data, width=74):
    return b"\\r\\n ".join(data[i:i + width] for i in range(0, len(data), width))

def card(version, *lines):
    return b"\\r\\n".join([b"BEGIN:VCARD", b"VERSION:" + version, b"N:Huge;;;;", *lines, b"END:VCARD", b""])
"""

# (case, code run in the child, what it must print, seconds, memory); the code prints its outcome.
READS = [
    ("note folded 10^6 times",
     'c = v.VCardContact.load(io.BytesIO(card(b"3.0", b"NOTE:x" + b"\\r\\n y" * 10**6)))\n'
     'print(c.explanatory_info.note == "x" + "y" * 10**6)',
     "True", 30, 1 * GiB),
    ("note with 10^6 soft breaks",
     'c = v.VCardContact.load(io.BytesIO(card(b"2.1", b"NOTE;ENCODING=QUOTED-PRINTABLE:x" + b"=\\r\\n=C3=A9" * 10**6)))\n'
     'print(c.explanatory_info.note == "x" + "\\u00e9" * 10**6)',
     "True", 30, 1 * GiB),
    ("address folded 10^6 times, read as a contact",
     'c = e.personalinfo.Contact.load(io.BytesIO(card(b"3.0", b"ADR:;;" + b"\\r\\n s" * 10**6 + b";City;;;")),\n'
     '                                e.personalinfo.ContactLoadFormat.V_CARD)\n'
     'print(c.physical_addresses[0].street == "s" * 10**6, c.physical_addresses[0].city)',
     "True City", 30, 1 * GiB),
    ("note of 16 MiB folded at every byte, saved again",
     'c = v.VCardContact.load(io.BytesIO(card(b"3.0", b"NOTE:x" + b"\\r\\n y" * (16 << 20))))\n'
     'out = io.BytesIO(); c.save(out)\n'
     'print(c.explanatory_info.note == "x" + "y" * (16 << 20), len(out.getvalue()) < (17 << 20))',
     "True True", 60, 1 * GiB),
    ("photo of 12 MiB with a blank after every character, saved again",
     'photo = bytes(range(256)) * (12 << 12)\n'
     'data = base64.b64encode(photo); spread = bytearray(2 * len(data)); spread[0::2] = data; spread[1::2] = b" " * len(data)\n'
     'c = v.VCardContact.load(io.BytesIO(card(b"3.0", b"PHOTO;ENCODING=b;TYPE=JPEG:" + bytes(spread))))\n'
     'out = io.BytesIO(); c.save(out)\n'
     'print(bytes(c.identification_info.photo.data) == photo, len(out.getvalue()) < (17 << 20))',
     "True True", 60, 1 * GiB),
    ("photo of 24 MiB, folded",
     'photo = bytes(range(256)) * (24 << 12)\n'
     'c = v.VCardContact.load(io.BytesIO(card(b"3.0", b"PHOTO;ENCODING=b;TYPE=JPEG:" + folded(base64.b64encode(photo)))))\n'
     'print(bytes(c.identification_info.photo.data) == photo)',
     "True", 30, 400 * MiB),
    ("photo of 24 MiB as a data URI on one line, read as a MAPI contact",
     'photo = bytes(range(256)) * (24 << 12)\n'
     'm = e.mapi.MapiContact.from_v_card(io.BytesIO(card(b"4.0", b"PHOTO:data:image/jpeg;base64," + base64.b64encode(photo))))\n'
     'print(m.photo is not None and bytes(m.photo.data) == photo)',
     "True", 30, 640 * MiB),
    ("10^5 addresses with labels and 10^5 numbers, loaded and saved again",
     'lines = [b"ADR;LABEL=\\"%d Main St\\":;;%d Main St;;;;" % (i, i) for i in range(10**5)]\n'
     'lines += [b"TEL:+1 555 %07d" % i for i in range(10**5)]\n'
     'c = v.VCardContact.load(io.BytesIO(card(b"4.0", *lines)))\n'
     'c.telephone_numbers[0].telephone_number = "0"\n'
     'out = io.BytesIO(); c.save(out)\n'
     'print(len(c.delivery_addresses), out.getvalue().count(b"\\r\\nADR;"), out.getvalue().count(b"\\r\\nTEL:"))',
     "100000 100000 100000", 60, 1 * GiB),
]

# (case, code, words of the refusal, seconds, memory)
REFUSALS = [
    ("photo line past the limit",
     'v.VCardContact.load(io.BytesIO(card(b"3.0", b"PHOTO;ENCODING=b;TYPE=JPEG:" + b"A" * (65 << 20))))',
     ("a vCard PHOTO line is longer than the 64 MiB a content line may hold", "card 1 'Huge'"), 30, 1 * GiB),
    ("note folded past the limit",
     'v.VCardContact.load_as_multiple(io.BytesIO(card(b"3.0", b"FN:A") + card(b"3.0", b"FN:B", b"NOTE:" + folded(b"n" * (65 << 20)))), None)',
     ("a vCard NOTE line is longer than the 64 MiB", "card 2 'B'"), 30, 1 * GiB),
]

# What the reader would refuse is not written either.
SAVES = [
    ("photo too large to read back",
     'c = v.VCardContact()\n'
     'c.identification_info.photo = v.VCardPhoto()\n'
     'c.identification_info.photo.data = bytes(49 << 20)\n'
     'c.save(io.BytesIO(), v.VCardSaveOptions(v.VCardVersion.V21))',
     ("InvalidOperationException", "a vCard PHOTO line would be longer than the 64 MiB", "not written"), 60, 2 * GiB),
    ("note too long to read back, as quoted-printable",
     'c = v.VCardContact()\n'
     'c.explanatory_info.note = "\u00e9" * (12 << 20)\n'
     'c.save(io.BytesIO(), v.VCardSaveOptions(v.VCardVersion.V21))',
     ("InvalidOperationException", "a vCard NOTE line would be longer than the 64 MiB", "not written"), 60, 2 * GiB),
]

BIG_REFUSALS = [
    ("photo of 200 MiB, folded",
     'v.VCardContact.load(io.BytesIO(card(b"3.0", b"PHOTO;ENCODING=b;TYPE=JPEG:" + folded(base64.b64encode(bytes(200 << 20))))))',
     ("a vCard PHOTO line is longer than the 64 MiB",), 120, 3 * GiB),
    ("photo of 200 MiB on one line",
     'e.personalinfo.Contact.load(io.BytesIO(card(b"3.0", b"PHOTO;ENCODING=b;TYPE=JPEG:" + base64.b64encode(bytes(200 << 20)))),\n'
     '                            e.personalinfo.ContactLoadFormat.V_CARD)',
     ("a vCard PHOTO line is longer than the 64 MiB",), 120, 3 * GiB),
]

big = pytest.mark.skipif(not BIG_MEMORY, reason="builds gigabytes; set ORVANE_BIG_MEMORY_TESTS=1")


@pytest.mark.parametrize("case,code,printed,seconds,memory", READS, ids=[r[0] for r in READS])
def test_huge_values_are_read_in_linear_time_and_bounded_memory(case, code, printed, seconds, memory):
    run = run_bounded(PRELUDE + code, seconds, memory)
    assert run.returncode == 0 and not run.killed_for, run.describe()
    assert run.stdout.strip() == printed, run.describe()


@pytest.mark.parametrize("case,code,words,seconds,memory",
                         REFUSALS + [pytest.param(*r, marks=big) for r in BIG_REFUSALS],
                         ids=[r[0] for r in REFUSALS + BIG_REFUSALS])
def test_lines_past_the_limit_are_refused_clearly(case, code, words, seconds, memory):
    run = run_bounded(PRELUDE + code, seconds, memory)
    assert_clear_refusal(run, "FormatException", *words)


@pytest.mark.parametrize("case,code,words,seconds,memory", SAVES, ids=[r[0] for r in SAVES])
def test_a_card_the_reader_would_refuse_is_not_written(case, code, words, seconds, memory):
    assert_clear_refusal(run_bounded(PRELUDE + code, seconds, memory), *words)
