using System;

namespace Orvane.Email.Clients.Activity
{
    /// <summary>The fixed audit content of the in-memory service: blobs of content, each with the time it was
    /// made available and the records behind it (made anew on every fetch).</summary>
    public static class ActivityFixtures
    {
        public static readonly string[] ContentTypes =
            { "Audit.AzureActiveDirectory", "Audit.Exchange", "Audit.General", "Audit.SharePoint", "DLP.All" };

        public static string FriendlyName(string contentType) => contentType switch
        {
            "Audit.AzureActiveDirectory" => "Directory sign-ins and changes",
            "Audit.Exchange" => "Mailbox and administration audit",
            "Audit.General" => "Message and link protection",
            "Audit.SharePoint" => "Sites and files",
            _ => "Data loss prevention events",
        };

        public sealed record Blob(string Type, string Id, DateTime Created, Func<Content[]> Records);

        public static readonly Guid Organization = new("6b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

        private static DateTime At(int day, int hour, int minute, int second = 0) =>
            new(2025, 3, day, hour, minute, second, DateTimeKind.Utc);

        // Content ids sort as their times do; the Exchange blobs are more than one page.
        public static readonly Blob[] Blobs =
        {
            new("Audit.Exchange", "exch-0001", At(1, 8, 0), () => new Content[] { Admin() }),
            new("Audit.Exchange", "exch-0002", At(1, 9, 30), () => new Content[] { Mailbox() }),
            new("Audit.Exchange", "exch-0003", At(1, 11, 0), () => new Content[] { MailboxAudit() }),
            new("Audit.Exchange", "exch-0004", At(1, 13, 15), () => new Content[] { GroupAudit() }),
            new("Audit.Exchange", "exch-0005", At(1, 23, 59, 59), () => new Content[] { Mailbox(), Admin() }),
            new("Audit.General", "gen-0001", At(2, 7, 45), () => new Content[] { EmailMessage() }),
            new("Audit.General", "gen-0002", At(2, 8, 5), () =>
                new Content[] { ClickWithValues(), ClickWithoutValues() }),
            new("Audit.SharePoint", "sp-0001", At(3, 12, 0), () =>
                new[] { Common(new Content(), RecordType.SharePoint, "FileAccessed", Workload.SharePoint) }),
        };

        private static T Common<T>(T c, RecordType type, string operation, Workload workload) where T : Content
        {
            c.Id = new Guid("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
            c.RecordType = type;
            c.CreationTime = At(1, 7, 59, 30);
            c.Operation = operation;
            c.OrganizationId = Organization;
            c.UserType = UserType.Regular;
            c.UserKey = "10037FFE8000A1B2";
            c.Workload = workload;
            c.ResultStatus = ResultStatus.Succeeded;
            c.ObjectId = "mailbox/ana.ruiz";
            c.UserId = "ana.ruiz@tenant.invalid";
            c.ClientIP = "192.0.2.17";
            c.Scope = Scope.Online;
            return c;
        }

        private static ModifiedProperty Changed(string name, string oldValue, string newValue) =>
            new() { Name = name, OldValue = oldValue, NewValue = newValue };

        private static ExchangeFolder Folder(string id, string path) => new() { Id = id, Path = path };

        public static ExchangeAdminActivity Admin()
        {
            var a = Common(new ExchangeAdminActivity(), RecordType.ExchangeAdmin, "Set-Mailbox", Workload.Exchange);
            a.ModifiedObjectResolvedName = "Ana Ruiz";
            a.Parameters = new[] { new NameValuePair { Name = "Identity", Value = "ana.ruiz" },
                                   new NameValuePair { Name = "ProhibitSendQuota", Value = "49GB" } };
            a.ModifiedProperties = new[] { Changed("ProhibitSendQuota", "40GB", "49GB") };
            a.ExternalAccess = false;
            a.OriginatingServer = "MBX-07 (15.20.1)";
            a.OrganizationName = "tenant.invalid";
            return a;
        }

        public static ExchangeMailboxActivity Mailbox()
        {
            var m = Common(new ExchangeMailboxActivity(), RecordType.ExchangeItem, "MailboxLogin", Workload.Exchange);
            m.LogonType = LogonType.Owner;
            m.InternalLogonType = LogonType.NotDefined;
            m.MailboxGuid = new Guid("11223344-5566-4778-899a-abbccddeeff0");
            m.MailboxOwnerUPN = "ana.ruiz@tenant.invalid";
            m.MailboxOwnerSid = "S-1-5-21-100-200-300-1001";
            m.MailboxOwnerMasterAccountSid = "S-1-5-10";
            m.LogonUserSid = "S-1-5-21-100-200-300-1001";
            m.LogonUserDisplayName = "Ana Ruiz";
            m.ExternalAccess = true;
            m.OriginatingServer = "MBX-07";
            m.OrganizationName = "tenant.invalid";
            m.ClientInfoString = "Client=WebServices";
            m.ClientIPAddress = "198.51.100.4";
            m.ClientMachineName = "WS-ANA";
            m.ClientProcessName = "mailer.exe";
            m.ClientVersion = "16.0.1";
            return m;
        }

        public static ExchangeMailboxAuditActivity MailboxAudit()
        {
            var m = Common(new ExchangeMailboxAuditActivity(), RecordType.ExchangeItem, "SendAs", Workload.Exchange);
            m.Item = new ExchangeItem
            {
                Id = "item-77", Subject = "Quarterly figures",
                Attachments = "figures.xlsx (12 KB)",
                ParentFolder = Folder("folder-2", "\\Sent Items")
            };
            m.ModifiedProperties = Array.Empty<ModifiedProperty>();
            m.SendAsUserSmtp = "team@tenant.invalid";
            m.SendAsUserMailboxGuid = new Guid("aabbccdd-0011-4223-8445-566778899aab");
            m.SendOnBehalfOfUserSmtp = null;
            m.SendonBehalfOfUserMailboxGuid = Guid.Empty;
            return m;
        }

        public static ExchangeMailboxAuditGroupActivity GroupAudit()
        {
            var g = Common(new ExchangeMailboxAuditGroupActivity(), RecordType.ExchangeItemGroup, "MoveToDeletedItems",
                Workload.Exchange);
            g.Folder = Folder("folder-1", "\\Inbox");
            g.CrossMailboxOperations = "False";
            g.DestMailboxId = "mbx-0009";
            g.DestMailboxOwnerUPN = "ana.ruiz@tenant.invalid";
            g.DestMailboxOwnerSid = "S-1-5-21-100-200-300-1001";
            g.DestMailboxOwnerMasterAccountSid = null;
            g.DestFolder = Folder("folder-3", "\\Deleted Items");
            g.Folders = new[] { Folder("folder-1", "\\Inbox"), Folder("folder-4", "\\Inbox\\Receipts") };
            g.AffectedItems = new[] { new ExchangeItem { Id = "item-1", Subject = "Receipt 1" },
                                      new ExchangeItem { Id = "item-2", Subject = "Receipt 2" } };
            return g;
        }

        public static O365EmailMessageActivity EmailMessage()
        {
            var e = Common(new O365EmailMessageActivity(), RecordType.ThreatIntelligence, "TIMailData",
                Workload.ThreatIntelligence);
            e.AttachmentData = new AttachmentData
            {
                FileName = "invoice.pdf.exe", FileType = "exe",
                FileVerdict = FileVerdict.Bad,
                MalwareFamily = "Generic.Dropper", SHA256 = new string('a', 64)
            };
            e.DetectionType = DetectionType.Delayed;
            e.DetectionMethod = "File detonation";
            e.InternetMessageId = "<c0ffee@sender.invalid>";
            e.NetworkMessageId = "4e1d-77";
            e.P1Sender = "bounce@sender.invalid";
            e.P2Sender = "billing@sender.invalid";
            e.Recipients = new[] { "ana.ruiz@tenant.invalid", "team@tenant.invalid" };
            e.SenderIp = "203.0.113.9";
            e.Subject = "Your invoice";
            e.Verdict = "Malware";
            return e;
        }

        public static O365URLTimeOfClickActivity ClickWithValues()
        {
            var c = Common(new O365URLTimeOfClickActivity(), RecordType.ThreatIntelligenceUrl, "TIUrlClickData",
                Workload.ThreatIntelligence);
            c.AppName = "Mail";
            c.Blocked = true;
            c.ClickedThrough = false;
            c.SourceId = "src-1";
            c.TimeOfClick = At(2, 8, 1, 2);
            c.URL = "http://phish.invalid/login";
            c.UserIp = "198.51.100.23";
            return c;
        }

        // A click whose verdict was never recorded: the three nullable values hold nothing.
        public static O365URLTimeOfClickActivity ClickWithoutValues()
        {
            var c = Common(new O365URLTimeOfClickActivity(), RecordType.ThreatIntelligenceUrl, "TIUrlClickData",
                Workload.ThreatIntelligence);
            c.AppName = "Teams";
            c.SourceId = "src-2";
            c.URL = "http://docs.invalid/share";
            c.UserIp = "198.51.100.24";
            return c;
        }
    }
}
