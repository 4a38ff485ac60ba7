using System;

namespace Orvane.Lumvic.Interop
{
    /// <summary>What the tests and the demo read of the hosted runtime.</summary>
    public static class StandinDiagnostics
    {
        [UnmanagedCallersOnly]
        public static long LiveHandles() => Handles.Live;

        /// <summary>Returns once the start thread's preparation has ended (at once when none runs).</summary>
        [UnmanagedCallersOnly]
        public static void AwaitPreparation() => ExchangeHost.AwaitPreparation(ExchangeHost.Ended);

        /// <summary>Names the certificate file (UTF-8, length -1 for none) that the protocol clients trust
        /// besides the platform's: a test server's self-signed one.</summary>
        [UnmanagedCallersOnly]
        public static unsafe void TrustCertificate(byte* path, int length) =>
            Orvane.Email.Clients.ClientSession.TrustedCertificate =
                length < 0 ? null : System.Text.Encoding.UTF8.GetString(path, length);

        /// <summary>Hands a message to a delivery-service client (both handles); the id the service gave,
        /// as a new Python str.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr DeliverySend(IntPtr client, IntPtr message)
        {
            try
            {
                var service = (Orvane.Email.Clients.DeliveryService.IDeliveryServiceClient)Handles.Get(client);
                return PyApi.NewStr(service.Send((Orvane.Email.MailMessage)Handles.Get(message)));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>What the in-memory delivery services accepted, as a JSON list in a new Python str;
        /// clear (1) empties the record.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr DeliverySent(int clear)
        {
            try
            {
                var sent = Orvane.Email.Clients.DeliveryService.DeliveryServices.Sent;
                if (clear != 0)
                    Orvane.Email.Clients.DeliveryService.DeliveryServices.Clear();
                return PyApi.NewStr(System.Text.Json.JsonSerializer.Serialize(sent));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>Turns the call log on (1) or off (0); ORVANE_STANDIN_CALL_LOG=1 turns it on at start.</summary>
        [UnmanagedCallersOnly]
        public static void CallLogEnable(int on) => StandinHooks.SetLogging(on != 0);

        /// <summary>The call log, one "Type::delegate(kinds)" a line, as a new Python str; clear (1) empties
        /// it.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr CallLog(int clear)
        {
            try
            {
                return PyApi.NewStr(StandinHooks.Read(clear != 0));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>Replaces the delegates that throw, as ORVANE_STANDIN_THROW lists them (UTF-8; null for
        /// none).</summary>
        [UnmanagedCallersOnly]
        public static unsafe void ThrowOn(byte* list) =>
            StandinHooks.SetThrowing(list == null ? null : Marshal.PtrToStringUTF8((IntPtr)list));

        /// <summary>The runtime's own description, as a new Python str.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr RuntimeDescription()
        {
            try
            {
                return PyApi.NewStr(RuntimeInformation.FrameworkDescription + " in process " +
                                    Environment.ProcessId);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
