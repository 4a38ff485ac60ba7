"""Make a calendar event, save it as iCalendar text and read it back."""
import datetime
import os
import sys
import tempfile

import orvane.email as email

cal = email.calendar
attendees = email.MailAddressCollection()
attendees.append(email.MailAddress("bob@example.com", "Bob"))

event = cal.Appointment("Room 1", datetime.datetime(2027, 1, 4, 9, 0), datetime.datetime(2027, 1, 4, 10, 0),
                        email.MailAddress("ann@example.com", "Ann"), attendees)
event.summary = "Planning"
path = os.path.join(sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(), "planning.ics")
event.save(path, cal.AppointmentSaveFormat.ICS)

back = cal.Appointment.load(path)
print(back.summary, "in", back.location, "from", back.start_date, "to", back.end_date)
print("organizer:", back.organizer, "| attendees:", back.attendees)
