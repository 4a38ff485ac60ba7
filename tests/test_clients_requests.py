"""The POP3 and SMTP request builders: every step hands the same request back, so that steps chain,
and a step given nothing usable is refused at once."""
import io

import pytest


@pytest.fixture(scope="module")
def c(email):
    return email.clients


def _steps(email, c, connection):
    info = c.pop3.Pop3MessageInfoCollection()
    m = email.MailMessage("a@example.test", "b@example.test", "s", "b")
    return {
        "Pop3LoadMessageInfoList": (c.pop3.models.Pop3LoadMessageInfoList, [
            ("set_connection", (connection,)), ("add_sequence_number", (3,)), ("add_sequence_numbers", ([1, 2],)),
            ("add_message_info_list", (info,))]),
        "Pop3SaveMessage": (c.pop3.models.Pop3SaveMessage, [
            ("set_connection", (connection,)), ("set_sequence_number", (2,)), ("set_unique_id", ("uid-1",)),
            ("set_file_name", ("out.eml",)), ("set_output_stream", (io.BytesIO(),))]),
        "SmtpSend": (c.smtp.models.SmtpSend, [
            ("set_connection", (connection,)), ("add_message", (m,)), ("add_message", ("a@example.test", "b@example.test", "s", "b")),
            ("add_messages", ([m, m],))]),
        "SmtpForward": (c.smtp.models.SmtpForward, [
            ("set_connection", (connection,)), ("set_sender", ("a@example.test",)), ("set_message", (m,)),
            ("set_message", (io.BytesIO(b"Subject: s\r\n\r\nb\r\n"),)), ("add_recipient", ("b@example.test",)),
            ("add_recipient", (email.MailAddress("c@example.test"),)), ("add_recipients", (["d@example.test"],))]),
    }


@pytest.mark.parametrize("kind", ["Pop3LoadMessageInfoList", "Pop3SaveMessage", "SmtpSend", "SmtpForward"])
def test_every_step_hands_the_request_back(email, c, no_handle_leak, kind):
    with c.pop3.Pop3Client() as client:
        connection = client.create_connection()
        cls, steps = _steps(email, c, connection)[kind]
        request = cls.create()
        assert type(request) is cls
        for name, args in steps:
            back = getattr(request, name)(*args)
            assert back == request, name  # the same .NET object
        del connection, steps, request, back


# (request, step, arguments, words of the refusal)
REFUSALS = [
    ("Pop3LoadMessageInfoList", "add_sequence_number", (0,), "sequenceNumber"),
    ("Pop3LoadMessageInfoList", "add_sequence_numbers", ([1, -1],), "sequenceNumbers"),
    ("Pop3LoadMessageInfoList", "add_message_info", (None,), "pop3MessageInfo"),
    ("Pop3SaveMessage", "set_unique_id", ("",), "uniqueId"),
    ("Pop3SaveMessage", "set_file_name", (None,), "fileName"),
    ("Pop3SaveMessage", "set_output_stream", (None,), "outputStream"),
    ("SmtpSend", "add_message", (None,), "message"),
    ("SmtpSend", "add_message", (None, "b@example.test", "s", "b"), "fromAddress"),
    ("SmtpForward", "set_sender", (None,), "sender"),
    ("SmtpForward", "add_recipient", ("",), "recipient"),
]


@pytest.mark.parametrize("kind,step,args,words", REFUSALS)
def test_a_step_given_nothing_usable_is_refused(c, no_handle_leak, kind, step, args, words):
    cls = {"Pop3LoadMessageInfoList": c.pop3.models.Pop3LoadMessageInfoList, "Pop3SaveMessage": c.pop3.models.Pop3SaveMessage,
           "SmtpSend": c.smtp.models.SmtpSend, "SmtpForward": c.smtp.models.SmtpForward}[kind]
    request = cls.create()
    with pytest.raises(RuntimeError, match=words):
        getattr(request, step)(*args)
    del request


def test_an_address_that_is_no_address_is_refused(c, no_handle_leak):
    request = c.smtp.models.SmtpForward.create()
    with pytest.raises(RuntimeError, match="Proxy error"):
        request.add_recipient("not an address")
    del request
