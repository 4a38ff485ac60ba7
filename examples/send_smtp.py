"""Send a message over SMTP. The server comes from the environment:
SMTP_HOST, SMTP_PORT, MAIL_USER, MAIL_PASSWORD (and ORVANE_STANDIN_TRUST_CERT for a test certificate)."""
import os

import orvane.email as email

SmtpClient, SecurityOptions = email.clients.smtp.SmtpClient, email.clients.SecurityOptions

message = email.MailMessage("ann@example.com", "bob@example.com", "Hello", "Hello Bob, this came over SMTP.")

# AUTO takes STARTTLS where the server offers it; the client's timeout (milliseconds) bounds each wait
# and each line of a reply.
with SmtpClient(os.environ.get("SMTP_HOST", "127.0.0.1"), int(os.environ.get("SMTP_PORT", "25")),
                os.environ["MAIL_USER"], os.environ["MAIL_PASSWORD"], SecurityOptions.AUTO) as client:
    client.timeout = 10000
    client.send(message)

# Sending gave the message the Date and Message-ID it went with.
print("sent:", message.subject, "| date:", message.date, "| id:", message.message_id)

# A refusal is a RuntimeError naming the library's exception type.
try:
    with SmtpClient(os.environ.get("SMTP_HOST", "127.0.0.1"), int(os.environ.get("SMTP_PORT", "25")),
                    os.environ["MAIL_USER"], "not the password", SecurityOptions.AUTO) as client:
        client.timeout = 10000
        client.send(message)
except RuntimeError as error:
    print("refused:", str(error).startswith("Proxy error(Orvane.Email.SmtpException):"))
