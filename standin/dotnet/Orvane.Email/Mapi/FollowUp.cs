// Follow-up flags, categories and voting buttons, kept as properties of a message's store: tagged
// ones for the flag's state, named ones (a property set with a long id or a name) for the rest.
using System;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Mapi
{
    public class FollowUpOptions
    {
        public FollowUpOptions() { }
        public FollowUpOptions(string flagRequest) { FlagRequest = flagRequest; }
        public FollowUpOptions(string flagRequest, DateTime startDate, DateTime dueDate) : this(flagRequest)
        {
            StartDate = startDate;
            DueDate = dueDate;
        }
        public FollowUpOptions(string flagRequest, DateTime startDate, DateTime dueDate, DateTime reminderTime)
            : this(flagRequest, startDate, dueDate) { ReminderTime = reminderTime; }

        public string FlagRequest { get; set; }
        public DateTime StartDate { get; set; }
        public DateTime DueDate { get; set; }
        public DateTime ReminderTime { get; set; }
        public string RecipientsFlagRequest { get; set; }
        public DateTime RecipientsReminderTime { get; set; }
        public bool IsCompleted { get; internal set; }
        // Lists of names joined by ';'.
        public string Categories { get; set; }
        public string VotingButtons { get; set; }

        // The code page of the message's 8-bit text: one given is written as the message's; left
        // alone, the options leave the message's as it is (and read as the one a message naming none has).
        private int? _codePage;

        public int CodePage
        {
            get => _codePage ?? MapiPropertyContainer.DefaultCodePage;
            set => _codePage = value;
        }

        internal bool CodePageGiven => _codePage != null;

        public override string ToString() =>
            $"{FlagRequest ?? "(no flag)"}{(IsCompleted ? " (completed)" : "")}";
    }

    // Every member takes the message as its store: the glue passes a MapiMessage, which is one.
    public static class FollowUpManager
    {
        internal const long FlagStatusTag = 0x10900003, FlagCompleteTimeTag = 0x10910040;
        internal const int NotFlagged = 0, Completed = 1, Flagged = 2;

        private static readonly Guid Common = new Guid("00062008-0000-0000-c000-000000000046");
        private static readonly Guid Task = new Guid("00062003-0000-0000-c000-000000000046");
        private static readonly Guid PublicStrings = new Guid("00020329-0000-0000-c000-000000000046");

        internal static readonly PidLidPropertyDescriptor FlagRequestProperty =
            new PidLidPropertyDescriptor("PidLidFlagRequest", 0x8530, PropertyDataType.String, Common);
        internal static readonly PidLidPropertyDescriptor StartDateProperty =
            new PidLidPropertyDescriptor("PidLidTaskStartDate", 0x8104, PropertyDataType.Time, Task);
        internal static readonly PidLidPropertyDescriptor DueDateProperty =
            new PidLidPropertyDescriptor("PidLidTaskDueDate", 0x8105, PropertyDataType.Time, Task);
        internal static readonly PidLidPropertyDescriptor ReminderTimeProperty =
            new PidLidPropertyDescriptor("PidLidReminderTime", 0x8502, PropertyDataType.Time, Common);
        internal static readonly PidLidPropertyDescriptor ReminderSetProperty =
            new PidLidPropertyDescriptor("PidLidReminderSet", 0x8503, PropertyDataType.Boolean, Common);
        internal static readonly PidNamePropertyDescriptor RecipientsFlagRequestProperty =
            new PidNamePropertyDescriptor("RecipientsFlagRequest", PropertyDataType.String, PublicStrings);
        internal static readonly PidNamePropertyDescriptor RecipientsReminderTimeProperty =
            new PidNamePropertyDescriptor("RecipientsReminderTime", PropertyDataType.Time, PublicStrings);
        internal static readonly PidNamePropertyDescriptor CategoriesProperty =
            new PidNamePropertyDescriptor("PidNameKeywords", "Keywords", PropertyDataType.MultipleString,
                PublicStrings);
        internal static readonly PidNamePropertyDescriptor VotingButtonsProperty =
            new PidNamePropertyDescriptor("VotingButtons", PropertyDataType.MultipleString, PublicStrings);

        private static MapiPropertyContainer Store(MapiPropertyContainer message) =>
            message ?? throw new ArgumentNullException(nameof(message));

        private static object Read(MapiPropertyContainer m, PropertyDescriptor pd) => m.Properties.GetProperty(pd)?.Raw;
        private static void Drop(MapiPropertyContainer m, PropertyDescriptor pd) => m.Properties.Remove(pd);

        public static void SetFlag(MapiPropertyContainer message, string flagRequest)
        {
            var m = Store(message);
            m.Put(FlagStatusTag, Flagged);
            m.Properties.Remove(FlagCompleteTimeTag);
            if (flagRequest == null) Drop(m, FlagRequestProperty);
            else m.SetProperty(FlagRequestProperty, flagRequest);
        }

        public static void SetFlag(MapiPropertyContainer message, string flagRequest, DateTime startDate,
            DateTime dueDate)
        {
            if (dueDate < startDate) throw new ArgumentException("the due date is before the start date",
                nameof(dueDate));
            SetFlag(message, flagRequest);
            message.SetProperty(StartDateProperty, startDate);
            message.SetProperty(DueDateProperty, dueDate);
        }

        public static void SetFlagForRecipients(MapiPropertyContainer message, string flagRequest)
        {
            var m = Store(message);
            if (flagRequest == null) Drop(m, RecipientsFlagRequestProperty);
            else m.SetProperty(RecipientsFlagRequestProperty, flagRequest);
        }

        public static void SetFlagForRecipients(MapiPropertyContainer message, string flagRequest,
            DateTime reminderTime)
        {
            SetFlagForRecipients(message, flagRequest);
            message.SetProperty(RecipientsReminderTimeProperty, reminderTime);
        }

        public static void MarkAsCompleted(MapiPropertyContainer message)
        {
            var m = Store(message);
            m.Put(FlagStatusTag, Completed);
            m.Put(FlagCompleteTimeTag, DateTime.UtcNow);
            m.SetProperty(ReminderSetProperty, false);
        }

        public static void ClearFlag(MapiPropertyContainer message)
        {
            var m = Store(message);
            m.Properties.Remove(FlagStatusTag);
            m.Properties.Remove(FlagCompleteTimeTag);
            foreach (PropertyDescriptor pd in new PropertyDescriptor[] { FlagRequestProperty, StartDateProperty,
                         DueDateProperty, ReminderTimeProperty, ReminderSetProperty })
                Drop(m, pd);
        }

        // ---- names kept as a multi-value string property: categories, voting buttons

        private static List<string> Names(MapiPropertyContainer m, PropertyDescriptor pd) =>
            Read(m, pd) is IList<object> list ? list.Select(x => (string)x).ToList() : null;

        private static void PutNames(MapiPropertyContainer m, PropertyDescriptor pd, IEnumerable<string> names) =>
            m.SetProperty(pd, new List<object>(names));

        private static string Name(string name, string what) =>
            string.IsNullOrEmpty(name) ? throw new ArgumentException($"a {what} needs a name") : name;

        // A category is there once, compared without regard to case.
        public static void AddCategory(MapiPropertyContainer message, string categoryName)
        {
            var m = Store(message);
            Name(categoryName, "category");
            var names = Names(m, CategoriesProperty) ?? new List<string>();
            if (!names.Contains(categoryName, StringComparer.OrdinalIgnoreCase)) names.Add(categoryName);
            PutNames(m, CategoriesProperty, names);
        }

        public static void RemoveCategory(MapiPropertyContainer message, string categoryName)
        {
            var m = Store(message);
            Name(categoryName, "category");
            var names = Names(m, CategoriesProperty);
            if (names == null) return;
            names.RemoveAll(x => string.Equals(x, categoryName, StringComparison.OrdinalIgnoreCase));
            PutNames(m, CategoriesProperty, names);
        }

        public static void ClearCategories(MapiPropertyContainer message) => Drop(Store(message), CategoriesProperty);

        public static IList<string> GetCategories(MapiPropertyContainer message) =>
            Names(Store(message), CategoriesProperty) ?? new List<string>();

        // Buttons keep the order they were added in; a name is there once.
        public static void AddVotingButton(MapiPropertyContainer message, string displayName)
        {
            var m = Store(message);
            Name(displayName, "voting button");
            var names = Names(m, VotingButtonsProperty) ?? new List<string>();
            if (!names.Contains(displayName)) names.Add(displayName);
            PutNames(m, VotingButtonsProperty, names);
        }

        public static void RemoveVotingButton(MapiPropertyContainer message, string displayName)
        {
            var m = Store(message);
            Name(displayName, "voting button");
            var names = Names(m, VotingButtonsProperty);
            if (names == null) return;
            names.Remove(displayName);
            PutNames(m, VotingButtonsProperty, names);
        }

        public static void ClearVotingButtons(MapiPropertyContainer message)
            => Drop(Store(message), VotingButtonsProperty);

        // None for a message that never had voting buttons.
        public static string[] GetVotingButtons(MapiPropertyContainer message) =>
            Names(Store(message), VotingButtonsProperty)?.ToArray();

        // ---- all of it at once

        private static readonly char[] Separator = { ';' };

        private static IEnumerable<string> Split(string joined) =>
            joined.Split(Separator, StringSplitOptions.RemoveEmptyEntries | StringSplitOptions.TrimEntries);

        // Options replace what they give: a flag text sets the flag (with its dates when both are
        // given), lists replace the message's lists, a code page given becomes the message's; unset
        // parts leave the message as it is.
        public static void SetOptions(MapiPropertyContainer message, FollowUpOptions options)
        {
            var m = Store(message);
            if (options == null) throw new ArgumentNullException(nameof(options));
            if (options.FlagRequest != null)
            {
                if (options.StartDate != default && options.DueDate != default)
                    SetFlag(m, options.FlagRequest, options.StartDate, options.DueDate);
                else
                    SetFlag(m, options.FlagRequest);
            }
            if (options.ReminderTime != default)
            {
                m.SetProperty(ReminderTimeProperty, options.ReminderTime);
                m.SetProperty(ReminderSetProperty, true);
            }
            if (options.RecipientsFlagRequest != null)
            {
                if (options.RecipientsReminderTime != default)
                    SetFlagForRecipients(m, options.RecipientsFlagRequest, options.RecipientsReminderTime);
                else
                    SetFlagForRecipients(m, options.RecipientsFlagRequest);
            }
            if (options.Categories != null) PutNames(m, CategoriesProperty,
                Split(options.Categories).Distinct(StringComparer.OrdinalIgnoreCase));
            if (options.VotingButtons != null) PutNames(m, VotingButtonsProperty,
                Split(options.VotingButtons).Distinct());
            if (options.CodePageGiven && options.CodePage != m.CodePage)
                m.Put(MapiPropertyContainer.MessageCodePage, options.CodePage);
        }

        // None for a message without any follow-up property.
        public static FollowUpOptions GetOptions(MapiPropertyContainer message)
        {
            var m = Store(message);
            object status = m.Raw(FlagStatusTag);
            var categories = Names(m, CategoriesProperty);
            var buttons = Names(m, VotingButtonsProperty);
            var recipients = Read(m, RecipientsFlagRequestProperty) as string;
            if (status == null && categories == null && buttons == null && recipients == null) return null;
            DateTime When(PropertyDescriptor pd) => Read(m, pd) is DateTime d ? d : default;
            return new FollowUpOptions
            {
                FlagRequest = Read(m, FlagRequestProperty) as string,
                StartDate = When(StartDateProperty),
                DueDate = When(DueDateProperty),
                ReminderTime = When(ReminderTimeProperty),
                RecipientsFlagRequest = recipients,
                RecipientsReminderTime = When(RecipientsReminderTimeProperty),
                IsCompleted = status is int s && s == Completed,
                Categories = categories == null ? null : string.Join(";", categories),
                VotingButtons = buttons == null ? null : string.Join(";", buttons),
                CodePage = m.CodePage,
            };
        }
    }
}
