namespace Orvane.Email
{
    /// <summary>Facts about this small model of the e-mail library.</summary>
    public static class Library
    {
        public const string Version = "23.4.0.0";
    }
}
