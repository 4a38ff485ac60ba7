// The vCard writer: 2.1 and 3.0 on request, 4.0 when a contact read from a 4.0 card is saved
// without options. Lines are folded at 75 octets, texts escaped by the version's rules, 2.1 texts
// outside ASCII carried as quoted-printable UTF-8, binary values as base64 (4.0: data URIs). A
// card that was read keeps its lines (VCardKept); what the model writes anew is the version's form.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using Orvane.Email.Mime;

namespace Orvane.Email.PersonalInfo.VCard
{
    internal static class VCardWriter
    {
        public static string Write(VCardContact c, string version, bool extensions) =>
            string.Join("\r\n", Lines(c, version, extensions, 0)) + "\r\n";

        // The card as bytes: a line read whose bytes are no UTF-8 (a value in its own CHARSET) is
        // given back as read, where the text above writes it anew.
        public static byte[] WriteBytes(VCardContact c, string version, bool extensions)
        {
            Emitter w = Emit(c, version, extensions, 0, true);
            var o = new System.IO.MemoryStream();
            for (int i = 0; i < w.Output.Count; i++)
            {
                byte[] b = w.Bytes.TryGetValue(i, out byte[] read) ? read : Encoding.UTF8.GetBytes(w.Output[i]);
                o.Write(b, 0, b.Length);
                o.WriteByte((byte)'\r');
                o.WriteByte((byte)'\n');
            }
            return o.ToArray();
        }

        private static List<string> Lines(VCardContact c, string version, bool ext, int depth) =>
            Emit(c, version, ext, depth, false).Output;

        private static Emitter Emit(VCardContact c, string version, bool ext, int depth, bool bytes)
        {
            if (depth > VCardReader.MaxDepth)
                throw new InvalidOperationException("agent cards nest deeper than " + VCardReader.MaxDepth);
            var card = new Card(c, version, ext, depth);
            Emitter w = card.W;
            w.AsBytes = bytes;
            w.Raw("BEGIN:VCARD");
            w.Raw("VERSION:" + version);
            var done = new HashSet<object>(ReferenceEqualityComparer.Instance);
            var extras = new List<VCardExtra>(c.Extras ?? new List<VCardExtra>());
            if (c.Kept != null)
            {
                bool same = c.ReadVersion == version;
                Prints now = same ? new Prints(c, version) : null;
                foreach (VCardKept.Line k in c.Kept)
                {
                    if (k.Slot is null && VCardExtra.KindOf(k.Upper) is VCardExtra.Kinds kind
                        && c.Superseded?.Contains(kind) == true)
                    {
                        // Lines of a kind the contact holds otherwise: its own in the place of the first.
                        foreach (VCardExtra x in extras.Where(x => x.Kind == kind).ToList())
                        {
                            card.Extra(x);
                            extras.Remove(x);
                        }
                        continue;
                    }
                    if (k.Slot is null) { w.AsRead(k, same); continue; }
                    object slot = c.Instead?.GetValueOrDefault(k.Slot) ?? k.Slot;
                    if (done.Contains(slot)) continue;
                    if (same && k.Print != null && card.Present(slot) && (k.Also is null || card.Present(k.Also))
                        && Prints.Same(k.Held, Prints.HeldOf(c, slot)) && now.Of(slot, k.Also) == k.Print)
                    {
                        // Unchanged: as read (twins of one part too); media values the model writes.
                        if (k.HasValue) w.AsRead(k, true);
                        else
                        {
                            int at = w.Output.Count;
                            card.Render(slot, k);
                            w.Relay(k, at);
                        }
                        card.AsRead.Add(slot);
                        if (k.Also != null) card.AsRead.Add(k.Also);
                        continue;
                    }
                    // Changed: written anew where its first line was, with that line's group and the
                    // parameters the model does not write itself.
                    if (card.Present(slot)) card.Render(slot, k);
                    done.Add(slot);
                }
            }
            foreach (object slot in card.Slots())
                if (!done.Contains(slot) && !card.AsRead.Contains(slot))
                    card.Render(slot, null);
            foreach (VCardExtra x in extras)
                card.Extra(x);
            w.Raw("END:VCARD");
            return w;
        }

        // What the model holds of a part, as it would be written in the version the card was read in.
        internal sealed class Prints
        {
            private readonly Card card;

            public Prints(VCardContact c, string version) { card = new Card(c, version, true, 0); }

            public string Of(object slot, object also)
            {
                switch (slot)
                {
                    case "AGENT": return null;   // an agent's card keeps its own lines
                    case "NOTE": return "";      // the note itself is held (HeldOf), a long one as read
                    case "PHOTO":
                    case "LOGO":
                    case "SOUND":
                    {
                        var m = MediaOf(card.C, (string)slot);
                        return m is null ? ""
                            : string.Join("|", m.Value.Type, m.Value.Unnamed, m.Value.Uri, m.Value.Where,
                                          m.Value.Data?.Length);
                    }
                }
                card.W.Output.Clear();
                card.Render(slot, null);
                if (also != null) card.Render(also, null);
                return string.Join("\r\n", card.W.Output);
            }

            // The bytes of a medium, compared by reference: the model replaces them, never edits them; the note, as
            // read while it is not set anew.
            public static object HeldOf(VCardContact c, object slot) =>
                slot is "NOTE" ? (object)c.ExplanatoryInfo?.NoteRead ?? c.ExplanatoryInfo?.Note
                : slot is string s ? MediaOf(c, s)?.Data : null;

            // Whether the part holds what it held when the card was read.
            public static bool Same(object read, object now) =>
                ReferenceEquals(read, now) || read is VCardReadText r && r.Equals(now)
                || read is string s && now is string t && s == t;

            private static (int Type, string Unnamed, string Uri, VCardValueLocation Where, byte[] Data)?
                MediaOf(VCardContact c, string slot) =>
                slot switch
                {
                    "PHOTO" when c.IdentificationInfo?.Photo is VCardPhoto p =>
                        ((int)p.PhotoType, p.Unnamed, p.Uri, p.ValueLocation, p.Data),
                    "LOGO" when c.Organization?.Logo is VCardPhoto p =>
                        ((int)p.PhotoType, p.Unnamed, p.Uri, p.ValueLocation, p.Data),
                    "SOUND" when c.ExplanatoryInfo?.Sound is VCardSound s =>
                        ((int)s.SoundType, s.Unnamed, s.Uri, s.ValueLocation, s.Data),
                    _ => null,
                };
        }

        // The writing of one card in one version: each part of the model on its own.
        private sealed class Card
        {
            public readonly VCardContact C;
            public readonly Emitter W;
            // The parts whose lines were written back as read.
            public readonly HashSet<object> AsRead = new HashSet<object>(ReferenceEqualityComparer.Instance);
            private readonly string version;
            private readonly bool ext, v21, v40;
            private readonly int depth;
            // 4.0 has no LABEL property: a label rides on an address.
            private readonly Dictionary<VCardDeliveryAddress, VCardLabel> pairs =
                new Dictionary<VCardDeliveryAddress, VCardLabel>(ReferenceEqualityComparer.Instance);
            private readonly HashSet<VCardLabel> paired = new HashSet<VCardLabel>(ReferenceEqualityComparer.Instance);

            public Card(VCardContact c, string version, bool ext, int depth)
            {
                C = c;
                W = new Emitter(version);
                this.version = version;
                this.ext = ext;
                this.depth = depth;
                v21 = version == "2.1";
                v40 = version == "4.0";
                foreach (object entry in Addresses.Concat<object>(Labels)
                             .Concat(C.TelephoneNumbers ?? new VCardTelephoneNumberCollection())
                             .Concat(C.Emails ?? new VCardEmailCollection())
                             .Concat(C.ExplanatoryInfo?.Urls ?? new VCardUrlCollection()))
                    if (entry != null) entries.Add(entry);
                if (v40) Pair();
            }

            private List<VCardLabel> Labels => (C.Labels ?? new VCardLabelCollection()).Where(l => l != null).ToList();
            private List<VCardDeliveryAddress> Addresses =>
                (C.DeliveryAddresses ?? new VCardDeliveryAddressCollection()).Where(a => a != null).ToList();

            // Labels read on an address stay on it; others go on a new address of their type, or alone.
            private void Pair()
            {
                var read = new HashSet<object>(ReferenceEqualityComparer.Instance);
                foreach (VCardKept.Line k in C.Kept?.Full ?? new List<VCardKept.Line>())
                {
                    if (k.Slot != null) read.Add(k.Slot);
                    if (k.Also != null) read.Add(k.Also);
                    if (k.Slot is VCardDeliveryAddress a && k.Also is VCardLabel l && Present(a) && Present(l))
                        Add(a, l);
                }
                var free = Labels.Where(l => !read.Contains(l)).ToList();
                foreach (VCardDeliveryAddress a in Addresses.Where(a => !read.Contains(a)))
                {
                    int i = free.FindIndex(l => l.AddressType == a.AddressType);
                    if (i >= 0) { Add(a, free[i]); free.RemoveAt(i); }
                }
            }

            private void Add(VCardDeliveryAddress a, VCardLabel l) { pairs[a] = l; paired.Add(l); }

            // Whether an entry is still in its list (the very object: entries compare by value).
            public bool Present(object slot) => slot is string || entries.Contains(slot);

            private readonly HashSet<object> entries = new HashSet<object>(ReferenceEqualityComparer.Instance);

            // The parts in the order a card is written anew.
            public IEnumerable<object> Slots()
            {
                foreach (string s in new[] { "N", "FN", "NICKNAME", "PHOTO", "BDAY" }) yield return s;
                foreach (var a in Addresses) yield return a;
                foreach (var l in Labels) yield return l;
                foreach (var t in (C.TelephoneNumbers ?? new VCardTelephoneNumberCollection()).Where(t => t != null))
                    yield return t;
                foreach (var e in (C.Emails ?? new VCardEmailCollection()).Where(e => e != null)) yield return e;
                foreach (string s in new[] { "MAILER", "TZ", "GEO", "TITLE", "ROLE", "LOGO", "AGENT", "ORG", "NOTE",
                                             "PRODID", "REV", "SORT-STRING", "SOUND", "UID" })
                    yield return s;
                foreach (var u in (C.ExplanatoryInfo?.Urls ?? new VCardUrlCollection()).Where(u => u != null))
                    yield return u;
                foreach (string s in new[] { "FBURL", "CLASS", "KEY" }) yield return s;
            }

            // `like`: the line read that the part is written in place of, or null.
            public void Render(object slot, VCardKept.Line like)
            {
                W.Like = like;
                W.Same = like != null && C.ReadVersion == version;
                try
                {
                    switch (slot)
                    {
                        case string s: Named(s, like); break;
                        case VCardDeliveryAddress a:
                        {
                            var p = W.Types(a.AddressType);
                            if (pairs.TryGetValue(a, out VCardLabel l)) p.Insert(0, LabelParam(l));
                            W.Structured("ADR", p, a.PoBox, a.ExtendedAddress, a.Street, a.Locality, a.Region,
                                         a.PostalCode, a.CountryName);
                            break;
                        }
                        case VCardLabel l:
                            if (!v40) W.Text("LABEL", W.Types(l.AddressType), l.Address ?? "");
                            else if (!paired.Contains(l))
                            {
                                var p = W.Types(l.AddressType);
                                p.Insert(0, LabelParam(l));
                                W.Structured("ADR", p, null, null, null, null, null, null, null);
                            }
                            break;
                        case VCardTelephoneNumber t:
                            // A number read as a tel: URI stays one (while it can be one: a line break is none).
                            if (like != null && like.Params.Any(x => x.Norm == "VALUE"
                                    && x.Values.Any(v => v.Equals("uri", StringComparison.OrdinalIgnoreCase)))
                                && !(t.TelephoneNumber ?? "").Any(char.IsControl))
                            {
                                var p = W.Types(t.TelephoneType);
                                p.Add("VALUE=uri");
                                string n = t.TelephoneNumber ?? "";
                                W.Line("TEL", p, n.Contains(':') ? n : "tel:" + n);
                            }
                            else W.Text("TEL", W.Types(t.TelephoneType), t.TelephoneNumber ?? "");
                            break;
                        case VCardEmail e: W.Text("EMAIL", W.Types(e.EmailType), e.EmailAddress ?? ""); break;
                        case VCardUrl u: W.Text("URL", W.Types(u.UrlType), u.Url ?? ""); break;
                    }
                }
                finally { W.Like = null; W.Same = false; }
            }

            private string LabelParam(VCardLabel l) =>
                "LABEL=\"" + Emitter.Escape(l.Address, version, false).Replace("\"", "'") + "\"";

            private void Named(string slot, VCardKept.Line like)
            {
                var org = C.Organization;
                var info = C.ExplanatoryInfo;
                var sec = C.Security;
                switch (slot)
                {
                    case "N" or "FN" or "NICKNAME" or "PHOTO" or "BDAY": Identification(slot, like); break;
                    case "MAILER": if (C.Mailer != null) W.Text(v40 ? "X-MAILER" : "MAILER", null, C.Mailer); break;
                    case "TZ": if (C.TimeZone != null) W.Text("TZ", null, C.TimeZone); break;
                    case "GEO":
                        if (C.Geo is VCardGeo g)
                        {
                            var (lat, lon) = g.Texts();
                            W.Line("GEO", null, v40 ? "geo:" + lat + "," + lon : lat + ";" + lon);
                        }
                        break;
                    case "TITLE": if (org?.Title != null) W.Text("TITLE", null, org.Title); break;
                    case "ROLE": if (org?.Role != null) W.Text("ROLE", null, org.Role); break;
                    case "LOGO":
                        if (org?.Logo is VCardPhoto logo)
                            W.Media("LOGO", logo.Data, logo.Uri, logo.ValueLocation, "image", logo.TypeName());
                        break;
                    case "AGENT":
                        if (org?.Agent is VCardAgent agent) Agent(agent);
                        break;
                    case "ORG": if (org?.Organization != null) W.Structured("ORG", null, org.PartsOrSplit()); break;
                    case "NOTE": if (info?.Note != null) W.Text("NOTE", null, info.Note); break;
                    case "PRODID": if (info?.ProdId != null) W.Text("PRODID", null, info.ProdId); break;
                    case "REV":
                        if (info != null && info.Revision != DateTime.MinValue)
                            W.Line("REV", null, Stamp(info.Revision, version));
                        break;
                    case "SORT-STRING":
                        if (info?.SortString != null && (!v21 || ext))
                            W.Text(v21 || v40 ? "X-SORT-STRING" : "SORT-STRING", null, info.SortString);
                        break;
                    case "SOUND":
                        if (info?.Sound is VCardSound sound)
                            W.Media("SOUND", sound.Data, sound.Uri, sound.ValueLocation, "audio", sound.TypeName());
                        break;
                    case "UID": if (info?.Uid != null) W.Text("UID", null, info.Uid); break;
                    case "FBURL": if (info?.FbUrl != null && (ext || v40)) W.Text("FBURL", null, info.FbUrl); break;
                    case "CLASS":
                        if (sec?.AccessClass != null) W.Text(v40 ? "X-CLASS" : "CLASS", null, sec.AccessClass);
                        break;
                    case "KEY": if (sec?.Key != null) Key(sec); break;
                }
            }

            // The parts that identify the card's person: the name, the full name, the nickname, the photo, the
            // birthday.
            private void Identification(string slot, VCardKept.Line like)
            {
                var id = C.IdentificationInfo;
                var full = id?.FullName;
                switch (slot)
                {
                    case "N":
                        if (!v40 || (full != null && !full.IsEmpty))
                            W.Structured("N", null, full?.FamilyName, full?.GivenName, full?.MiddleName,
                                         full?.HonorificPrefixes, full?.HonorificPostfixes);
                        break;
                    case "FN":
                        if (!v21 || id?.DisplayName != null) W.Text("FN", null, id?.DisplayName ?? "");
                        break;
                    case "NICKNAME":
                        if (id?.Nickname is null) break;
                        // 2.1 has no nickname: an extension, or the name the card read used.
                        string nick = !v21 ? "NICKNAME" : ext ? "X-NICKNAME"
                            : like?.Upper is "NICKNAME" or "X-NICKNAME" ? like.Upper : null;
                        if (nick != null) W.Text(nick, null, id.Nickname);
                        break;
                    case "PHOTO":
                        if (id?.Photo is VCardPhoto photo)
                            W.Media("PHOTO", photo.Data, photo.Uri, photo.ValueLocation, "image", photo.TypeName());
                        break;
                    case "BDAY":
                        if (id?.Kept is { } kept && id.Birthday == kept.Date)
                        {
                            if (kept.Words) W.Text("BDAY", new List<string> { "VALUE=text" }, kept.Text);
                            else W.Line("BDAY", null, kept.Text is null ? Date(kept.Date, version, true)
                                                      : C.ReadVersion == version ? kept.Text
                                                      : ReducedIn(kept.Text, version));
                        }
                        else if (id != null && id.Birthday != DateTime.MinValue)
                            W.Line("BDAY", null, Date(id.Birthday, version, false));
                        break;
                }
            }

            private void Agent(VCardAgent agent)
            {
                if (agent.AgentCard != null && agent.ValueLocation == VCardValueLocation.Inline)
                {
                    // A 2.1 agent's lines are the card's own, bytes as read among them; a later
                    // version's agent is a text.
                    Emitter nested = Emit(agent.AgentCard, version, ext, depth + 1, v21 && W.AsBytes);
                    if (v21)
                    {
                        W.Line("AGENT", null, "");
                        W.AddAll(nested);
                    }
                    else W.Text(v40 ? "X-AGENT" : "AGENT", null,
                                string.Join("\n", nested.Output.Select(Unfold)) + "\n");
                }
                else if (agent.Uri != null)
                {
                    if (v40) W.Line("RELATED", new List<string> { "TYPE=agent" }, agent.Uri);
                    else W.Line("AGENT", new List<string>
                    {
                        "VALUE=" + (v21 ? (agent.ValueLocation == VCardValueLocation.Cid ? "CID" : "URL") : "uri")
                    }, agent.Uri);
                }
            }

            private void Key(VCardSecurity sec)
            {
                bool b64 = sec.Encoding == TransferEncoding.Base64;
                var p = new List<string>();
                if (v40 && b64)
                    W.Line("KEY", null, "data:application/" + (sec.Type ?? "octet-stream") + ";base64," +
                                        string.Concat(sec.Key.Where(c => !char.IsWhiteSpace(c))));
                else
                {
                    if (sec.Type != null) p.Add(v21 ? sec.Type : "TYPE=" + sec.Type);
                    // Blanks and line breaks in base64 are none of its data.
                    if (b64)
                    {
                        p.Add(v21 ? "ENCODING=BASE64" : "ENCODING=b");
                        W.Line("KEY", p, string.Concat(sec.Key.Where(c => !char.IsWhiteSpace(c))));
                    }
                    else W.Text("KEY", p, sec.Key);
                }
            }

            // What a contact holds beyond the card's own parts (instant messaging, an anniversary,
            // people), in the version's names.
            public void Extra(VCardExtra x)
            {
                switch (x.Kind)
                {
                    case VCardExtra.Kinds.Impp:
                    {
                        var p = x.Type is null ? new List<string>() : new List<string> { "X-SERVICE-TYPE=" + x.Type };
                        if (x.Pref) p.Add(v40 ? "PREF=1" : v21 ? "PREF" : "TYPE=pref");
                        W.Line(v21 ? "X-IMPP" : "IMPP", p, x.Text);
                        break;
                    }
                    case VCardExtra.Kinds.Anniversary:
                        W.Line(v40 ? "ANNIVERSARY" : "X-ANNIVERSARY", null, Date(x.Date, version, false));
                        break;
                    case VCardExtra.Kinds.Related:
                    {
                        var p = new List<string> { v21 ? x.Type : "TYPE=" + x.Type };
                        if (v40) p.Add("VALUE=text");
                        W.Text(v40 ? "RELATED" : "X-RELATED", p, x.Text);
                        break;
                    }
                    case VCardExtra.Kinds.Categories:
                        W.Texts(v21 ? "X-CATEGORIES" : "CATEGORIES",
                                x.Text.Split('\0', StringSplitOptions.RemoveEmptyEntries));
                        break;
                }
            }
        }

        private static string Unfold(string folded) => folded.Replace("\r\n ", "");

        // `year`: a date of the year held for none was read with that year, and keeps it.
        private static string Date(DateTime d, string version, bool year) =>
            d.TimeOfDay != TimeSpan.Zero || d.Kind == DateTimeKind.Utc ? Stamp(d, version)
            : d.Year == VCardReader.NoYear && !year
                ? d.ToString(version == "3.0" ? "'--'MM-dd" : "'--'MMdd", CultureInfo.InvariantCulture)
            : d.ToString(version == "3.0" ? "yyyy-MM-dd" : "yyyyMMdd", CultureInfo.InvariantCulture);

        // A reduced date as read, with its month and day in the written version's form.
        private static string ReducedIn(string text, string version) => version == "3.0"
            ? Regex.Replace(text, @"^--(\d\d)(\d\d)", "--$1-$2")
            : Regex.Replace(text, @"^--(\d\d)-(\d\d)", "--$1$2");

        private static string Stamp(DateTime d, string version) =>
            d.ToString(version == "3.0" ? "yyyy-MM-dd'T'HH:mm:ss" : "yyyyMMdd'T'HHmmss", CultureInfo.InvariantCulture)
            + (d.Kind == DateTimeKind.Utc ? "Z" : "");

        // Builds the content lines of one card in one version.
        private sealed class Emitter
        {
            private readonly string version;
            private readonly bool v21, v40;
            public readonly List<string> Output = new List<string>();
            // Lines of Output given as the bytes read, where the output is bytes (AsBytes).
            public readonly Dictionary<int, byte[]> Bytes = new Dictionary<int, byte[]>();
            public bool AsBytes;
            // The line read that the next line stands in for (its group and foreign parameters go
            // with it), and whether it was read in this version.
            public VCardKept.Line Like;
            public bool Same;

            public Emitter(string version)
            {
                this.version = version;
                v21 = version == "2.1";
                v40 = version == "4.0";
            }

            public void AddAll(Emitter other)
            {
                foreach (var (at, read) in other.Bytes) Bytes[Output.Count + at] = read;
                Output.AddRange(other.Output);
            }

            public void Raw(string line) => Output.Add(Fold(line));

            // A value written as it is (a URI, a date, base64): a line break in it would end the line.
            public void Line(string name, List<string> p, string value)
            {
                if (value.IndexOfAny(new[] { '\r', '\n' }) >= 0)
                    throw new InvalidOperationException("a vCard " + name + " value cannot hold a line break " +
                                                        "(it is no text): the card is not written");
                Raw(Header(name, p) + ":" + value);
            }

            private string Header(string name, List<string> p)
            {
                var all = p == null ? new List<string>() : new List<string>(p);
                if (Like != null)
                {
                    name = (Like.Group != null ? Like.Group + "." : "") + name;
                    foreach (VCardParam x in Like.Params)
                    {
                        var values = (x.Norm == "TYPE"
                                ? x.Values.SelectMany(v => v.Split(',')).Select(v => v.Trim()) : x.Values)
                            .Where(v => !VCardKept.Owned(Like.Upper, x.Norm, v)).ToList();
                        if (values.Count > 0) all.Add(VCardKept.Text(x with { Values = values }, version, Same));
                    }
                }
                return all.Count == 0 ? name : name + ";" + string.Join(";", all);
            }

            // A line of the card read, written back with its value as read; a text value is carried
            // in the written version's form (quoted-printable in 2.1 where it needs it).
            public void AsRead(VCardKept.Line k, bool same)
            {
                if (same && Verbatim(k)) return;
                string name = (k.Group != null ? k.Group + "." : "") + VCardKept.NameIn(k.Name, version, same);
                var p = k.Params.Where(x => x.Norm != "CHARSET" && (x.Norm != "ENCODING" || k.Binary))
                                .Select(x => VCardKept.Text(x, version, same)).ToList();
                string header = p.Count == 0 ? name : name + ";" + string.Join(";", p);
                string value = k.Value ?? "";
                if (k.Binary)
                {
                    Raw(header + ":" + value);
                    if (v21) Output.Add("");
                    return;
                }
                if (!v21) value = value.Replace("\r\n", "\n").Replace("\r", "\n").Replace("\n", "\\n");
                if (!same && Reduced(k, out string reduced)) value = reduced;
                Value(header, value, value);
            }

            // A reduced date of a card read in another version in this one's form (4.0 and 2.1 know no --MM-DD): in
            // the version it was read in, every form is written as read.
            private bool Reduced(VCardKept.Line k, out string formed)
            {
                formed = null;
                if (k.Upper != "BDAY" || k.Value is null || k.Params.Any(x => x.Norm == "VALUE")
                    || !VCardReader.TryDate(k.Value, out _, out _, out _))
                    return false;
                formed = ReducedIn(k.Value.Trim(), version);
                return formed != k.Value.Trim();
            }

            // A line read, in the version it was read in: its physical lines as read, where they
            // are kept (a medium's value is the model's, laid out as it was read).
            private bool Verbatim(VCardKept.Line k)
            {
                if (k.Raw != null) Output.Add(k.Raw);
                else if (k.Prefix != null && k.ValueBytes.Array != null)
                {
                    byte[] read = k.BytesAsRead();
                    if (System.Text.Unicode.Utf8.IsValid(read)) Output.Add(Encoding.UTF8.GetString(read));
                    else if (AsBytes)
                    {
                        Bytes[Output.Count] = read;
                        Output.Add("");
                    }
                    else return false;
                }
                else if (k.Prefix != null) Output.Add(k.Prefix + k.Value);
                else if (k.RawBytes != null && AsBytes)
                {
                    Bytes[Output.Count] = k.RawBytes;
                    Output.Add("");
                }
                // As text (a card a MAPI contact keeps): the line in the charset it names, which
                // gives the bytes back when it is read so.
                else if (k.RawBytes != null
                         && k.Params.FirstOrDefault(x => x.Norm == "CHARSET")?.Values.FirstOrDefault() is string cs
                         && VCardLineReader.OfCharset(k.RawBytes, cs) is string text)
                    Output.Add(text);
                else if (k.Value != null && k.Relaid(k.Value) is string laid)
                {
                    Output.Add(laid);
                    if (k.Blank) Output.Add("");
                }
                else return false;
                return true;
            }

            // The line written anew at `at` (a medium unchanged) is given as read where its value
            // is the one read.
            public void Relay(VCardKept.Line k, int at)
            {
                if (k.Head is null || at >= Output.Count) return;
                string written = Output[at].Replace("\r\n ", "");
                int colon = VCardReader.HeadEnd(written);
                if (colon < 0 || k.Relaid(written.Substring(colon + 1)) is not string laid)
                    return;
                Output[at] = laid;
                // The blank line after it as read (2.1 ends base64 so, where the writer would too).
                bool blank = at + 1 < Output.Count && Output[at + 1].Length == 0;
                if (blank && !k.Blank) Output.RemoveAt(at + 1);
                else if (!blank && k.Blank) Output.Insert(at + 1, "");
            }

            // The flags of an entry's type as TYPE parameters (2.1: bare names; 4.0: PREF=1).
            public List<string> Types<TEnum>(TEnum value) where TEnum : struct, Enum
            {
                long bits = Convert.ToInt64(value);
                var names = new List<string>();
                bool pref = false;
                foreach (TEnum f in Enum.GetValues<TEnum>())
                {
                    long b = Convert.ToInt64(f);
                    if (b == 0 || (b & (b - 1)) != 0 || (bits & b) != b) continue;
                    string name = f.ToString();
                    if (v40 && name == "Pref") pref = true;
                    else names.Add(v40 ? name.ToLowerInvariant() : name.ToUpperInvariant());
                }
                var p = names.Count == 0 ? new List<string>()
                    : v21 ? names : new List<string> { "TYPE=" + string.Join(",", names) };
                if (pref) p.Add("PREF=1");
                return p;
            }

            public static string Escape(string s, string version, bool component, bool separated = false)
            {
                s = (s ?? "").Replace("\r\n", "\n").Replace('\r', '\n');
                if (version == "2.1") return Escape21(s, component, separated);
                var sb = new StringBuilder(s.Length);
                foreach (char ch in s)
                {
                    switch (ch)
                    {
                        case '\\': sb.Append("\\\\"); break;
                        case '\n': sb.Append("\\n"); break;
                        case ',': sb.Append("\\,"); break;
                        case ';': sb.Append("\\;"); break;
                        default: sb.Append(ch); break;
                    }
                }
                return sb.ToString();
            }

            // 2.1: a semicolon of a component is escaped; backslashes right before a semicolon, or
            // before the separator after a component, are doubled (the reader halves such runs).
            private static string Escape21(string s, bool component, bool separated)
            {
                if (s.IndexOf(';') < 0 && !(separated && s.EndsWith("\\"))) return s;
                var sb = new StringBuilder(s.Length + 8);
                for (int i = 0; i < s.Length; i++)
                {
                    if (s[i] == '\\')
                    {
                        int k = 0;
                        while (i + k < s.Length && s[i + k] == '\\') k++;
                        bool before = i + k < s.Length ? s[i + k] == ';' : separated;
                        sb.Append('\\', before ? 2 * k : k);
                        i += k - 1;
                        continue;
                    }
                    if (s[i] == ';' && component) sb.Append('\\');
                    sb.Append(s[i]);
                }
                return sb.ToString();
            }

            public void Text(string name, List<string> p, string value) =>
                Value(Header(name, p), Escape(value, version, false), value);

            // A list of texts, each escaped, joined by commas.
            public void Texts(string name, string[] values) =>
                Value(Header(name, null), string.Join(",", values.Select(v => Escape(v, version, false))),
                      string.Concat(values));

            public void Structured(string name, List<string> p, params string[] parts) =>
                Value(Header(name, p),
                      string.Join(";", parts.Select((x, i) => Escape(x, version, true, i < parts.Length - 1))),
                      string.Concat(parts));

            // 2.1 carries text outside printable ASCII (and line breaks) as quoted-printable UTF-8.
            private void Value(string header, string escaped, string plain)
            {
                if (v21 && plain.Any(ch => ch > 126 || ch < 32))
                {
                    Output.Add(QuotedPrintable(header + ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:", escaped));
                    return;
                }
                Raw(header + ":" + escaped);
            }

            public void Media(string name, byte[] data, string uri, VCardValueLocation where, string kind, string type)
            {
                string t = type.ToUpperInvariant();
                string sub = t == "QTIME" ? "quicktime" : t == "WAVE" ? "wav" : t.ToLowerInvariant();
                if (data != null && (where == VCardValueLocation.Inline || uri == null))
                {
                    string b64 = Convert.ToBase64String(data);
                    if (v40)
                        Line(name, null, "data:" + kind + "/" + sub + ";base64," + b64);
                    else if (v21)
                    {
                        Line(name, new List<string> { "ENCODING=BASE64", "TYPE=" + t }, b64);
                        // 2.1 ends a base64 value with an empty line.
                        Output.Add("");
                    }
                    else Line(name, new List<string> { "ENCODING=b", "TYPE=" + t }, b64);
                    return;
                }
                if (uri == null) return;
                string value = v21 ? (where == VCardValueLocation.Cid ? "CID" : "URL") : "uri";
                // A reference keeps its media type as well, and one without stays without.
                var named = new List<string>();
                if (!v40) named.Add("VALUE=" + value);
                if (t.Length > 0) named.Add(v40 ? "MEDIATYPE=" + kind + "/" + sub : "TYPE=" + t);
                Line(name, named, uri);
            }

            private static string Fold(string line)
            {
                Readable(line, Encoding.UTF8.GetByteCount(line));
                return Calendar.IcsText.Fold(line);
            }

            // Quoted-printable, folded as any line (not by soft breaks, which several readers do
            // not take) between encoded characters, so that no line ends in "=" and each keeps
            // within 75 octets.
            private static string QuotedPrintable(string header, string value)
            {
                string head = Calendar.IcsText.Fold(header);
                var sb = new StringBuilder(head);
                int cut = head.LastIndexOf('\n');
                int used = head.Length - (cut + 1);
                long logical = header.Length;
                foreach (byte b in Encoding.UTF8.GetBytes(value))
                {
                    // Blanks are encoded too, so that none is lost where a line ends.
                    string piece = b == (byte)'\n' ? "=0D=0A"
                        : b >= 33 && b <= 126 && b != (byte)'=' ? ((char)b).ToString() : "=" + b.ToString("X2");
                    if (used + piece.Length > 75)
                    {
                        sb.Append("\r\n ");
                        used = 1;
                    }
                    sb.Append(piece);
                    used += piece.Length;
                    logical += piece.Length;
                }
                Readable(header, logical);
                return sb.ToString();
            }

            // A card is written only as the reader takes it back: no content line past its limit.
            private static void Readable(string line, long length)
            {
                if (length <= VCardLineReader.MaxLine) return;
                int end = line.IndexOfAny(new[] { ';', ':' });
                string name = end < 0 ? line : line.Substring(0, end);
                throw new InvalidOperationException("a vCard " + name + " line would be longer than the "
                    + (VCardLineReader.MaxLine >> 20) + " MiB a content line may hold: the card is not written");
            }
        }
    }
}
