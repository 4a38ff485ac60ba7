"""Generated mail through a MAPI message and its file: the fields, views and attachments of the
generated messages of the round-trip tests, and part parameters and dispositions of any text, come
back as they went."""
import io
from datetime import datetime, timezone

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

from conftest import oracle
from orvane.email import mapi
from test_mapi_conversion import saved, through_msg
from test_message_roundtrip import build, fields, messages

pytestmark = pytest.mark.usefixtures("no_handle_leak")
SETTINGS = settings(max_examples=30, deadline=None, database=None,
                    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])


def back(mail):
    return through_msg(mail).to_mail_message(mapi.MailConversionOptions())


@SETTINGS
@given(planned=messages())
def test_a_generated_message_survives_a_message_file(email, planned):
    m = build(email, planned)
    assert fields(back(m)) == fields(m)


TOKEN = st.text(st.sampled_from("abcdefghijklmnopqrstuvwxyz0123456789-_."), min_size=1, max_size=12)
# Parameter values of any text a field may hold: no controls, quotes, backslashes and semicolons too.
VALUE = st.text(st.characters(blacklist_categories=("Cs", "Cc")), min_size=1, max_size=20)
RESERVED = {"name", "charset", "boundary", "filename", "size", "creation-date", "modification-date", "read-date"}


@SETTINGS
@given(params=st.dictionaries(TOKEN.filter(lambda k: k not in RESERVED), VALUE, max_size=3),
       inline=st.booleans(), size=st.booleans(),
       created=st.one_of(st.none(), st.datetimes(datetime(1990, 1, 1), datetime(2090, 1, 1))))
@example(params={"title": "Grüße; \"aus\" \\Köln"}, inline=True, size=True, created=datetime(2024, 3, 4, 10))
def test_part_parameters_and_dispositions_survive_a_message_file(email, params, inline, size, created):
    m = email.MailMessage("a@x.test", "b@x.test", "s", "b")
    a = email.Attachment(io.BytesIO(b"data"), "f.bin", "application/octet-stream")
    for k, v in params.items():
        a.content_type.parameters.add(k, v)
    a.content_disposition.inline = inline
    if size:
        a.content_disposition.size = 4
    if created:
        a.content_disposition.creation_date = created.replace(tzinfo=timezone.utc)
    m.add_attachment(a)
    out = back(m)
    (got,) = out.attachments

    def shown(x):
        d = x.content_disposition
        return str(x.content_type), d.inline, d.size, d.creation_date

    assert shown(got) == shown(a)
    assert parts(saved(out)) == parts(saved(m))


def parts(data):
    """Each attachment's parameters and disposition as Python reads them."""
    return [(sorted(p["Content-Type"].params.items()), p.get_content_disposition(),
             sorted(p["Content-Disposition"].params.items())) for p in oracle(data).iter_attachments()]
