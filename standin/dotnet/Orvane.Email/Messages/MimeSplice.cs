// A loaded message's body saved: as read where nothing changed, else read again with the changes spliced in.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using MimeKit;

namespace Orvane.Email.Messages
{
    internal static partial class MimeConverter
    {
        private const string SignedPartChanged =
            "a part of the message that is signed changed, and the model cannot sign it " +
            "anew: remove its signature attachment to save the changed content";

        // The body to write: the one read, with what changed since written anew in its place; else
        // (a change the tree has no place for, or a signed or encrypted body changed) the one built.
        private static MimeEntity BodyToWrite(MailMessage m, out bool asRead)
        {
            asRead = false;
            if (m.AsRead is AsRead read && read.SecuredState == AsRead.SecuredStateOf(m))
            {
                var splice = new Splice(m, read);
                if (!splice.Changed())
                {
                    asRead = true;
                    return new SlicedEntity(read.ContentFields, read.Data[read.BodyStart..]);
                }
                if (!read.Secured)
                {
                    AsRead.Tree tree = read.Open();
                    if (splice.Possible(tree) && splice.Top() is MimeEntity spliced)
                        return spliced;
                    // A body built anew would write a signed part's content without its signature.
                    if (splice.KeepsSigned(tree?.Top))
                        throw new NotSupportedException(SignedPartChanged);
                }
            }
            return m.IsSigned || m.IsEncrypted ? null : WithContentFields(Built(m), m.AsRead);
        }

        // The fields of the message's body that no property holds (its language, description, ...) stay
        // on a body built anew.
        private static MimeEntity WithContentFields(MimeEntity body, AsRead read)
        {
            if (read != null)
                foreach (Header h in read.ContentFields)
                    if (Descriptive(h.Field) && !body.Headers.Contains(h.Field))
                        body.Headers.Add(h.Clone());
            return body;
        }

        // A content field that describes a part rather than its bytes' form; Content-MD5 holds only for the bytes read.
        private static bool Descriptive(string field) =>
            field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase) &&
            !new[] { "Content-Type", "Content-Transfer-Encoding", "Content-MD5", "Content-Length",
                "Content-Disposition", "Content-ID" }
                .Contains(field, StringComparer.OrdinalIgnoreCase);

        // The tree of a loaded message against the model as it is now.
        private sealed class Splice
        {
            private readonly MailMessage _m;
            private readonly AsRead _asRead;
            private AsRead.Tree _read;  // parsed again once a change is to be spliced in
            private readonly Dictionary<MimeEntity, bool> _touched = new(ReferenceEqualityComparer.Instance);
            private readonly HashSet<AttachmentBase> _present = new(ReferenceEqualityComparer.Instance);
            private readonly HashSet<AttachmentBase> _known;
            private readonly List<Attachment> _added = new();
            private MimeEntity _host;  // the mixed group that new attachments join; null: a new one
            // The host's children as they are to be written, in the order that gives the attachments as the
            // message holds them: each entity read (an attachment with the entity it was read from) and each
            // new attachment.
            private List<(MimeEntity Original, Attachment Part)> _layout;
            private bool _reordered;  // an attachment of the host stands in another place than read
            private readonly bool _bodyChanged, _textChanged, _htmlChanged;
            // The preamble or epilogue of the body changed: its top group is written with the new ones.
            private readonly bool _frameChanged;

            public Splice(MailMessage m, AsRead read)
            {
                _m = m;
                _asRead = read;
                // In loops: a save of a loaded message, the first of a process too, makes no query.
                _known = new HashSet<AttachmentBase>(ReferenceEqualityComparer.Instance);
                read.AddParts(_known);
                foreach (Attachment a in m.Attachments)
                    if (!_known.Contains(a))
                        _added.Add(a);
                    else
                        _present.Add(a);
                IReadOnlyList<AlternateView> views = m.ViewsHeld;
                IReadOnlyList<LinkedResource> resources = m.ResourcesHeld;
                for (int i = 0; i < views.Count; i++)
                {
                    _present.Add(views[i]);
                    foreach (LinkedResource r in views[i].LinkedResources)
                        _present.Add(r);
                }
                for (int i = 0; i < resources.Count; i++)
                    _present.Add(resources[i]);
                _textChanged = !m.BodyAsRead(false, read.BodyText);
                _htmlChanged = !m.BodyAsRead(true, read.HtmlText);
                _bodyChanged = AsRead.BodyStateOf(m) != read.BodyState;
                _frameChanged = (m.Preamble ?? "") != (read.Preamble ?? "") ||
                    (m.Epilogue ?? "") != (read.Epilogue ?? "");
            }

            // A change the tree has no place for: a view, resource or body that the file had no part for,
            // a body of another form.
            private bool Unplaced()
            {
                if (_bodyChanged || (_textChanged && !_asRead.HasText) || (_htmlChanged && !_asRead.HasHtml))
                    return true;
                IReadOnlyList<AlternateView> views = _m.ViewsHeld;
                IReadOnlyList<LinkedResource> resources = _m.ResourcesHeld;
                for (int i = 0; i < views.Count; i++)
                    if (!_known.Contains(views[i]))
                        return true;
                for (int i = 0; i < resources.Count; i++)
                    if (!_known.Contains(resources[i]))
                        return true;
                // Views and resources in another order than read: the alternatives are ordered anew.
                if (!_asRead.InReadOrder(views) || !_asRead.InReadOrder(resources))
                    return true;
                for (int i = 0; i < views.Count; i++)
                    if (!_asRead.InReadOrder(views[i].LinkedResources))
                        return true;
                return false;
            }

            // Whether the tree has a place for every change, and its file can give the attachments in the
            // order the message holds them.
            public bool Possible(AsRead.Tree tree)
            {
                if (tree == null)
                    return false;
                _read = tree;
                _host = tree.Top is Multipart { ContentType: var t } top && t.IsMimeType("multipart", "mixed") &&
                    top.Count > 0
                    ? top : null;
                if (Unplaced())
                    return false;
                if (_host == null)
                {
                    var order = new List<Attachment>();
                    Attachments(_read.Top, order);
                    order.AddRange(_added);
                    return order.SequenceEqual(_m.Attachments);
                }
                // The file written gives the attachments in the order the message holds them, or it is built
                // anew: the entities read stay in their places, each new attachment before the part that
                // holds the next one read; else the places of the host's attachments (and one after them
                // for each new one) take them in the order the message holds them.
                foreach (var layout in new[] { Anchored(), Slotted() })
                    if (layout != null && Order(layout).SequenceEqual(_m.Attachments))
                    {
                        _layout = layout;
                        var moved = layout.Where(l => l.Part != null && l.Original != null).Select(l => l.Original)
                            .ToList();
                        var movedSet = new HashSet<MimeEntity>(moved, ReferenceEqualityComparer.Instance);
                        _reordered = !moved.SequenceEqual(((Multipart)_host).Where(movedSet.Contains));
                        return true;
                    }
                return false;
            }

            private List<Attachment> Order(List<(MimeEntity Original, Attachment Part)> layout)
            {
                var order = new List<Attachment>();
                foreach ((MimeEntity original, Attachment part) in layout)
                    if (part != null && original == null)
                        order.Add(part);
                    else
                        Attachments(original, order);
                return order;
            }

            // The host's children as read, each new attachment before the child that holds the attachment
            // read that follows it in the message, or after them all.
            private List<(MimeEntity Original, Attachment Part)> Anchored()
            {
                var host = (Multipart)_host;
                var holder = new Dictionary<Attachment, MimeEntity>(ReferenceEqualityComparer.Instance);
                foreach (MimeEntity child in host)
                {
                    var held = new List<Attachment>();
                    Attachments(child, held);
                    foreach (Attachment a in held)
                        holder.TryAdd(a, child);
                }
                var before = new Dictionary<MimeEntity, List<Attachment>>(ReferenceEqualityComparer.Instance);
                var waiting = new List<Attachment>();
                foreach (Attachment a in _m.Attachments)
                    if (!_known.Contains(a))
                        waiting.Add(a);
                    else if (waiting.Count > 0)
                    {
                        if (!holder.TryGetValue(a, out MimeEntity child))
                            return null;
                        if (!before.TryGetValue(child, out List<Attachment> list))
                            before[child] = list = new List<Attachment>();
                        list.AddRange(waiting);
                        waiting.Clear();
                    }
                var layout = new List<(MimeEntity, Attachment)>();
                foreach (MimeEntity child in host)
                {
                    if (before.TryGetValue(child, out List<Attachment> added))
                        layout.AddRange(added.Select(a => ((MimeEntity)null, a)));
                    if (_read.Parts.TryGetValue(child, out var p) && p.Part is Attachment a)
                    {
                        if (_present.Contains(a))
                            layout.Add((child, a));
                    }
                    else
                        layout.Add((child, null));
                }
                layout.AddRange(waiting.Select(a => ((MimeEntity)null, a)));
                return layout;
            }

            // The host's children as read, the places of its attachments (and one after them for each new
            // one) taking the attachments there in the order the message holds them.
            private List<(MimeEntity Original, Attachment Part)> Slotted()
            {
                var entities = new Dictionary<AttachmentBase, MimeEntity>(ReferenceEqualityComparer.Instance);
                foreach (var (entity, read) in _read.Parts)
                    entities[read.Part] = entity;
                var layout = new List<(MimeEntity Original, Attachment Part)>();
                var placed = new HashSet<Attachment>(ReferenceEqualityComparer.Instance);
                foreach (MimeEntity child in (Multipart)_host)
                    if (_read.Parts.TryGetValue(child, out var p) && p.Part is Attachment a)
                    {
                        if (_present.Contains(a) && placed.Add(a))
                            layout.Add((child, a));
                    }
                    else
                        layout.Add((child, null));
                foreach (Attachment a in _added)
                    if (placed.Add(a))
                        layout.Add((null, a));
                using IEnumerator<Attachment> next = _m.Attachments.Where(placed.Contains).GetEnumerator();
                for (int i = 0; i < layout.Count; i++)
                    if (layout[i].Part != null && next.MoveNext())
                        layout[i] = (entities.TryGetValue(next.Current, out MimeEntity e) ? e : null, next.Current);
                return layout;
            }

            // The attachments still held that were read from an entity and those in it, in the file's order.
            private void Attachments(MimeEntity e, List<Attachment> into)
            {
                if (_read.Parts.TryGetValue(e, out var p) && p.Part is Attachment a && _present.Contains(a))
                    into.Add(a);
                if (e is Multipart group)
                    foreach (MimeEntity child in group)
                        Attachments(child, into);
            }

            public bool Touched(MimeEntity e)
            {
                if (_touched.TryGetValue(e, out bool known))
                    return known;
                bool touched = e == _read.Text ? _textChanged || _bodyChanged
                    : e == _read.Html ? _htmlChanged || _bodyChanged
                    : _read.Parts.TryGetValue(e, out var p)
                        ? !_present.Contains(p.Part) || !PartState.Of(p.Part).Same(p.State)
                    : e is Multipart group && group.Any(Touched);
                return _touched[e] = touched || (e == _host && (_added.Count > 0 || _reordered)) ||
                    (e == _read.Top && _frameChanged);
            }

            // Whether the entity holds a signed group whose signature is still one of the message's parts.
            public bool KeepsSigned(MimeEntity e)
            {
                if (e is not Multipart group)
                    return false;
                if (group.ContentType.IsMimeType("multipart", "signed"))
                    for (int i = 1; i < group.Count; i++)
                        if (_read.Parts.TryGetValue(group[i], out var p) && _present.Contains(p.Part))
                            return true;
                return group.Any(KeepsSigned);
            }

            // Whether anything of the body changed since it was read.
            public bool Changed() =>
                _added.Count > 0 || _frameChanged || Unplaced() || !_asRead.InReadOrder(_m.Attachments) ||
                _asRead.Changed(_present, _textChanged, _htmlChanged, _bodyChanged);

            public MimeEntity Top()
            {
                MimeEntity top = Emit(_read.Top, true);
                if (_added.Count > 0 && _host == null)
                {
                    var mixed = new Multipart("mixed");
                    if (top != null)
                        mixed.Add(top);
                    foreach (Attachment a in _added)
                        mixed.Add(Written(AttachmentPart(a)));
                    top = mixed;
                }
                return top;
            }

            // An entity as it is to be written; null when nothing of it is left.
            private MimeEntity Emit(MimeEntity e, bool top = false)
            {
                if (!Touched(e))
                    return Raw(e, top);
                if (e == _read.Text || e == _read.Html)
                {
                    bool html = e == _read.Html;
                    string text = html ? _m.HtmlBody : _m.Body;
                    if (string.IsNullOrEmpty(text))
                        return null;
                    string charset = _m.BodyEncodingChosen ? _m.BodyEncoding
                        : Charsets.Known(e.ContentType.Charset) ? e.ContentType.Charset : null;
                    TextPart part = Text(html ? "html" : "plain", text, charset, _m.BodyEncodingChosen,
                                         html ? _m.HtmlParameters : _m.TextParameters);
                    return Described(part, top ? _asRead.ContentFields : (IEnumerable<Header>)e.Headers);
                }
                if (_read.Parts.TryGetValue(e, out var p))
                    return !_present.Contains(p.Part) ? null : Written(p.Part switch
                    {
                        Attachment a => AttachmentPart(a),
                        LinkedResource r => ResourcePart(r),
                        AlternateView v => Related(Part(v), v.LinkedResources),
                        _ => throw new InvalidOperationException(),
                    });
                var group = (Multipart)e;
                var children = (e == _host
                        ? _layout.Select(l => (l.Original,
                            Now: l.Original != null ? Emit(l.Original) : Written(AttachmentPart(l.Part))))
                        : group.Select(c => (Original: c, Now: Emit(c))))
                    .Where(c => c.Now != null).ToList();
                if (group.ContentType.IsMimeType("multipart", "signed"))
                {
                    if (children.Count > 0 && children[0].Original == group[0] && group.Count > 1 &&
                        children.Count == 1)
                        return children[0].Now;  // its signature removed: the content alone
                    throw new NotSupportedException(SignedPartChanged);
                }
                if (children.Count == 0)
                    return null;
                return new SplicedGroup(this, group, top, children);
            }

            private MimeEntity Raw(MimeEntity e, bool top) =>
                top ? new SlicedEntity(_asRead.ContentFields, _asRead.Data[_asRead.BodyStart..])
                    : _read.Ranges.TryGetValue(e, out var r) ? new SlicedEntity(null, _asRead.Data[r.Begin..r.End]) : e;

            // A part built anew keeps the fields of the one read that describe it.
            private static MimeEntity Described(MimeEntity part, IEnumerable<Header> read)
            {
                foreach (Header h in read)
                    if (Descriptive(h.Field) && !part.Headers.Contains(h.Field))
                        part.Headers.Add(h.Clone());
                return part;
            }

            private static MimeEntity Written(MimeEntity part)
            {
                foreach (MimeEntity leaf in Leaves(part))
                    HeaderText.WriteNameParameters(leaf);
                return part;
            }

            /// <summary>A group with its head, boundary lines, preamble and
            /// epilogue as read, and its parts as they are now.</summary>
            private sealed class SplicedGroup : MimeEntity
            {
                private readonly Splice _splice;
                private readonly Multipart _group;
                private readonly bool _top;
                private readonly List<(MimeEntity Original, MimeEntity Now)> _children;

                public SplicedGroup(Splice splice, Multipart group, bool top,
                    List<(MimeEntity Original, MimeEntity Now)> children)
                    : base(new ContentType("multipart", "mixed"))
                {
                    (_splice, _group, _top, _children) = (splice, group, top, children);
                    Headers.Clear();
                    foreach (Header h in top ? splice._asRead.ContentFields : (IEnumerable<Header>)group.Headers)
                        Headers.Add(h.Clone());
                }

                public override void Prepare(EncodingConstraint constraint, int maxLineLength = 78) { }

                public override void WriteTo(FormatOptions options, Stream stream, bool contentOnly,
                                             CancellationToken cancellationToken = default)
                {
                    AsRead read = _splice._asRead;
                    ReadOnlySpan<byte> data = read.Data.Span;
                    var ranges = _splice._read.Ranges;
                    int first = ranges[_group[0]].Begin;
                    byte[] delimiter = Encoding.ASCII.GetBytes("--" + _group.Boundary);
                    bool framed = _top && _splice._frameChanged;
                    string newLine = options.NewLineFormat == NewLineFormat.Unix ? "\n" : "\r\n";
                    if (_top)
                    {
                        if (!contentOnly)
                            Headers.WriteTo(options, stream, cancellationToken);
                        // the preamble and the first boundary line
                        ReadOnlySpan<byte> head = data[read.BodyStart..first];
                        if (framed)
                        {
                            head = head[head.LastIndexOf(delimiter)..];
                            if (!string.IsNullOrEmpty(_splice._m.Preamble))
                                stream.Write(MimeConverter.Lines(_splice._m.Preamble + "\n", newLine));
                        }
                        stream.Write(head);
                    }
                    else
                        stream.Write(data[ranges[_group].Begin..first]);  // the head as read, too
                    byte[] separator = Encoding.ASCII.GetBytes(newLine + "--" + _group.Boundary + newLine);
                    List<(MimeEntity Original, MimeEntity Now)> now = _children;
                    // Each part read by its place in the group: a search of the group for each would make
                    // a group of many parts quadratic to write.
                    var placeOf = new Dictionary<MimeEntity, int>(_group.Count, ReferenceEqualityComparer.Instance);
                    for (int i = 0; i < _group.Count; i++)
                        placeOf.TryAdd(_group[i], i);
                    for (int i = 0; i < now.Count; i++)
                    {
                        (MimeEntity original, MimeEntity part) = now[i];
                        part.WriteTo(options, stream, false, cancellationToken);
                        bool last = i == now.Count - 1;
                        // After a part read, its own boundary line as read where the next part read follows
                        // it in the file; the closing line and epilogue as read after the last part.
                        int index = original != null && placeOf.TryGetValue(original, out int at) ? at : -1;
                        ReadOnlySpan<byte> after = last
                            ? data[ranges[_group[^1]].End..ranges[_group].End]
                            : index >= 0 && index + 1 < _group.Count && now[i + 1].Original == _group[index + 1]
                                ? data[ranges[original].End..ranges[_group[index + 1]].Begin]
                                : separator;
                        if (part is not SlicedEntity && after.Length > 0 && after[0] != '\r' && after[0] != '\n')
                            stream.Write(Encoding.ASCII.GetBytes(newLine));
                        if (last && framed)
                        {
                            // The closing boundary line as read, then the epilogue the message holds now.
                            int close = after.LastIndexOf(delimiter), end = after[close..].IndexOf((byte)'\n');
                            ReadOnlySpan<byte> line = end < 0 ? after : after[..(close + end + 1)];
                            stream.Write(line);
                            if (!string.IsNullOrEmpty(_splice._m.Epilogue))
                                stream.Write(MimeConverter.Lines((end < 0 ? "\n" : "") + _splice._m.Epilogue, newLine));
                            continue;
                        }
                        stream.Write(after);
                    }
                }

                public override Task WriteToAsync(FormatOptions options, Stream stream, bool contentOnly,
                                                  CancellationToken cancellationToken = default)
                {
                    WriteTo(options, stream, contentOnly, cancellationToken);
                    return Task.CompletedTask;
                }
            }
        }

        /// <summary>An entity written with its bytes as read: the content fields given, then the body; or
        /// without fields, the bytes of the entity with its head.</summary>
        private sealed class SlicedEntity : MimeEntity
        {
            private readonly ReadOnlyMemory<byte> _bytes;
            private readonly bool _withHead;

            // No query names the empty list: it would map the query library at a process's first save.
            public SlicedEntity(IEnumerable<Header> contentFields, ReadOnlyMemory<byte> bytes)
                : base(new ContentType("application", "octet-stream"))
            {
                Headers.Clear();
                foreach (Header h in contentFields ?? Array.Empty<Header>())
                    Headers.Add(h.Clone());
                (_bytes, _withHead) = (bytes, contentFields != null);
            }

            public override void Prepare(EncodingConstraint constraint, int maxLineLength = 78) { }

            public override void WriteTo(FormatOptions options, Stream stream, bool contentOnly,
                                         CancellationToken cancellationToken = default)
            {
                if (_withHead && !contentOnly)
                    Headers.WriteTo(options, stream, cancellationToken);  // with the empty line that ends them
                stream.Write(_bytes.Span);
            }

            public override Task WriteToAsync(FormatOptions options, Stream stream, bool contentOnly,
                                              CancellationToken cancellationToken = default)
            {
                WriteTo(options, stream, contentOnly, cancellationToken);
                return Task.CompletedTask;
            }
        }
    }
}
