using System;

namespace Orvane.Email
{
    /// <summary>Facts about this small model of the e-mail library.</summary>
    public static class Library
    {
        public const string Version = "23.4.0.0";
    }

    /// <summary>The build of this model, from its version.</summary>
    public sealed class BuildVersionInfo
    {
        private BuildVersionInfo()
        {
        }

        private static readonly Version Parsed = Version.Parse(Library.Version);

        public static string AssemblyVersion => Library.Version;
        public static string FileVersion => Library.Version;
        public static string Product => "Orvane.Email";
        public static int ProductMajor => Parsed.Major;
        public static int ProductMinor => Parsed.Minor;
        public static System.DateTime ReleaseDate => new System.DateTime(2000 + Parsed.Major, Parsed.Minor, 1);
    }
}
