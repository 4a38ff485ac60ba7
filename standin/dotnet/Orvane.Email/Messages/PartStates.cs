using System;
using System.Runtime.CompilerServices;
using System.Text;

namespace Orvane.Email.Messages
{
    /// <summary>What a part of the model holds, to tell at save whether it changed since it was read.</summary>
    internal readonly record struct PartState(object Content, string Fields)
    {
        // The builder of the last state made on this thread: a load notes one for every part.
        [ThreadStatic] private static StringBuilder _built;

        public static PartState Of(AttachmentBase a)
        {
            StringBuilder fields = _built?.Clear() ?? new StringBuilder(256);
            _built = null;  // a view's resources make their states within its own
            fields.Append(a.ContentType).Append('\n').Append(a.ContentId).Append('\n').Append(a.FileEncoding)
                  .Append('\n').Append(a.EncodingForced).Append('\n').Append(a.TransferEncoding).Append('\n');
            for (int i = 0; i < a.Headers.Count; i++)
                fields.Append(a.Headers.GetKey(i)).Append(": ").Append(a.Headers.Get(i)).Append('\n');
            switch (a)
            {
                case Attachment at:
                    fields.Append(at.Name).Append('\n').Append(at.DispositionIfAny);
                    break;
                case LinkedResource r:
                    fields.Append(r.ContentLink).Append('\n').Append(r.DispositionIfAny);
                    break;
                case AlternateView v:
                    fields.Append(v.TextEncoding.WebName);
                    foreach (LinkedResource r in v.LinkedResources)  // its resources are a part of it
                    {
                        PartState resource = Of(r);
                        fields.Append('\n').Append(RuntimeHelpers.GetHashCode(resource.Content))
                            .Append(resource.Fields);
                    }
                    break;
            }
            var state = new PartState(a.ContentState, fields.ToString());
            if (fields.Capacity <= 4096)
                _built = fields;
            return state;
        }

        public bool Same(PartState other) => ReferenceEquals(Content, other.Content) && Fields == other.Fields;
    }
}
