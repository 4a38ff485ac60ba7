namespace Orvane.Email
{
    /// <summary>The field names of the MHT templates; each value is the name the template uses.</summary>
    public static class MhtTemplateName
    {
        public const string PageHeader = "PageHeader", From = "From", Sent = "Sent", To = "To", Cc = "Cc",
            Bcc = "Bcc", Subject = "Subject", Categories = "Categories", DateTime = "DateTime",
            Importance = "Importance", Attachments = "Attachments", Location = "Location", Start = "Start",
            End = "End", ShowTimeAs = "ShowTimeAs", Recurrence = "Recurrence",
            RecurrencePattern = "RecurrencePattern", Organizer = "Organizer",
            RequiredAttendees = "RequiredAttendees", OptionalAttendees = "OptionalAttendees", TabField = "TabField";

        public static class Contact
        {
            public const string FullName = "FullName", LastName = "LastName", MiddleName = "MiddleName",
                FirstName = "FirstName", JobTitle = "JobTitle", Department = "Department", Company = "Company",
                BusinessAddress = "BusinessAddress", HomeAddress = "HomeAddress", OtherAddress = "OtherAddress",
                Business = "Business", Home = "Home", Mobile = "Mobile", BusinessFax = "BusinessFax",
                Email = "Email", EmailDisplayAs = "EmailDisplayAs", Email2 = "Email2",
                Email2DisplayAs = "Email2DisplayAs", Email3 = "Email3", Email3DisplayAs = "Email3DisplayAs",
                Birthday = "Birthday", Anniversary = "Anniversary", SpousePartner = "SpousePartner",
                PersonalHomePage = "PersonalHomePage", BusinessHomePage = "BusinessHomePage", Hobbies = "Hobbies",
                Profession = "Profession", Gender = "Gender", UserField1 = "UserField1", UserField2 = "UserField2",
                UserField3 = "UserField3", UserField4 = "UserField4";
        }

        public static class Task
        {
            public const string Subject = "Subject", StartDate = "StartDate", DueDate = "DueDate",
                Priority = "Priority", Status = "Status", Complete = "Complete", TotalWork = "TotalWork",
                ActualWork = "ActualWork", Owner = "Owner", Categories = "Categories", Company = "Company",
                Mileage = "Mileage", BillingInformation = "BillingInformation";
        }
    }
}
