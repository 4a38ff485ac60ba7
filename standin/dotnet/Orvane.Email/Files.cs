using System;
using System.IO;
using System.Text;

namespace Orvane.Email
{
    /// <summary>
    /// Files named by a path, opened for every loader and saver of the model as .NET's File opens them,
    /// but that a directory given where a file is wanted is refused in words of its own, where the
    /// system says only that access to it is denied (as of a file the user may not read).
    /// </summary>
    internal static class Files
    {
        public static FileStream Open(string path, FileMode mode, FileAccess access, FileShare share = FileShare.Read,
                                      int bufferSize = 4096) =>
            Named(path, () => new FileStream(path, mode, access, share, bufferSize));

        public static FileStream OpenRead(string path) => Named(path, () => File.OpenRead(path));

        public static FileStream Create(string path) => Named(path, () => File.Create(path));

        public static byte[] ReadAllBytes(string path) => Named(path, () => File.ReadAllBytes(path));

        public static void WriteAllBytes(string path, byte[] data) => Named(path, () =>
        {
            File.WriteAllBytes(path, data);
            return 0;
        });

        public static void WriteAllText(string path, string text, Encoding encoding) => Named(path, () =>
        {
            File.WriteAllText(path, text, encoding);
            return 0;
        });

        /// <summary>The refusal of a directory given as a file.</summary>
        public static IOException IsDirectory(string path, Exception inner = null) =>
            new($"'{path}' is a directory, not a file", inner);

        private static T Named<T>(string path, Func<T> open)
        {
            try
            {
                return open();
            }
            catch (UnauthorizedAccessException x) when (path != null && Directory.Exists(path))
            {
                throw IsDirectory(path, x);
            }
        }
    }
}
