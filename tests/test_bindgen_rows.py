"""The compact row form of catalogue classes: naming, counts, edges and the loader's refusals."""
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import model  # noqa: E402
from conftest import binding_description  # noqa: E402
import rows  # noqa: E402

# .NET name -> Python name, as the catalogue's own lists give them (the upper-case snake rule).
SNAKE = [
    ("Mileage", "MILEAGE"), ("GDataContactVersion", "G_DATA_CONTACT_VERSION"),
    ("ContactLinkSMTPAddressCache", "CONTACT_LINK_SMTP_ADDRESS_CACHE"), ("FExceptionalAttendees", "F_EXCEPTIONAL_ATTENDEES"),
    ("WlinkROGroupType", "WLINK_RO_GROUP_TYPE"), ("SentMailSvrEID", "SENT_MAIL_SVR_EID"),
    ("Email1AddressType", "EMAIL_1_ADDRESS_TYPE"), ("Fax3OriginalEntryId", "FAX_3_ORIGINAL_ENTRY_ID"),
    ("Business2TelephoneNumber", "BUSINESS_2_TELEPHONE_NUMBER"), ("ContactUserField4", "CONTACT_USER_FIELD4"),
    ("EmsAbHelpData16", "EMS_AB_HELP_DATA16"), ("AddressBookX509Certificate", "ADDRESS_BOOK_X509_CERTIFICATE"),
    ("X400ContentType", "X400_CONTENT_TYPE"), ("P1ContentType", "P1_CONTENT_TYPE"),
    ("XSharingExendedCaps", "X_SHARING_EXENDED_CAPS"), ("EmsAbCertificateChainV3", "EMS_AB_CERTIFICATE_CHAIN_V3"),
    ("EmsAbLanguageIso639", "EMS_AB_LANGUAGE_ISO639"), ("InstID", "INST_ID"),
    ("AssocMsgWAttachCount", "ASSOC_MSG_W_ATTACH_COUNT"), ("OMSAccountGuid", "OMS_ACCOUNT_GUID"),
    ("ICalendarDayOfWeekMask", "I_CALENDAR_DAY_OF_WEEK_MASK"), ("InboundICalStream", "INBOUND_I_CAL_STREAM"),
    ("SingleBodyICal", "SINGLE_BODY_I_CAL"), ("TaskFFixOffline", "TASK_F_FIX_OFFLINE"), ("XCallId", "X_CALL_ID"),
    ("From", "FROM"), ("ExchangeNTSecurityDescriptor", "EXCHANGE_NT_SECURITY_DESCRIPTOR"),
    ("AddressBookDistributionListRejectMessagesFromDLMembers",
     "ADDRESS_BOOK_DISTRIBUTION_LIST_REJECT_MESSAGES_FROM_DL_MEMBERS"),
    ("AddressBookExtensionAttribute10", "ADDRESS_BOOK_EXTENSION_ATTRIBUTE10"),
    ("UserX509Certificate", "USER_X509_CERTIFICATE"), ("WlinkClientID", "WLINK_CLIENT_ID"),
    ("ScheduleInfoDelegateNamesW", "SCHEDULE_INFO_DELEGATE_NAMES_W"), ("Rowid", "ROWID"), ("Templateid", "TEMPLATEID"),
    ("TagSubject", "TAG_SUBJECT"), ("EmsAbGroupByAttr1", "EMS_AB_GROUP_BY_ATTR1"),
    ("EmsAbCertificateRevocationListV1", "EMS_AB_CERTIFICATE_REVOCATION_LIST_V1"), ("EmsAbNAddressType", "EMS_AB_N_ADDRESS_TYPE"),
    ("EmsAbPSelectorInbound", "EMS_AB_P_SELECTOR_INBOUND"), ("ActiveUserEntryid", "ACTIVE_USER_ENTRYID"),
    ("EmsAbLabeleduri", "EMS_AB_LABELEDURI"), ("EmsAbAddressEntryDisplayTableMsdos", "EMS_AB_ADDRESS_ENTRY_DISPLAY_TABLE_MSDOS"),
    ("EmsAbSSelector", "EMS_AB_S_SELECTOR"), ("EmsAbTSelectorInbound", "EMS_AB_T_SELECTOR_INBOUND"),
    ("NormalMsgWAttachCount", "NORMAL_MSG_W_ATTACH_COUNT"), ("EmsAbX25CallUserDataIncoming", "EMS_AB_X25_CALL_USER_DATA_INCOMING"),
    ("EmsAbX500Nc", "EMS_AB_X500_NC"), ("AttachmentX400Parameters", "ATTACHMENT_X400_PARAMETERS"),
    ("X400DeferredDeliveryCancel", "X400_DEFERRED_DELIVERY_CANCEL"), ("EmsAbViewContainer1", "EMS_AB_VIEW_CONTAINER1"),
    ("ViewsEntryid", "VIEWS_ENTRYID"), ("PublicStrings", "PUBLIC_STRINGS"), ("AirSync", "AIR_SYNC"),
    ("PidTagUrlName", "PID_TAG_URL_NAME"),
]


@pytest.mark.parametrize("net,py", SNAKE)
def test_snake_rule_of_rows(net, py):
    assert rows.python_name(net, "snake", set()) == py


@pytest.mark.parametrize("net,py", [("PR_ATTACH_CONTENT_ID_W", "ATTACH_CONTENT_ID_W"), ("PR_7BIT_DISPLAY_NAME", "7BIT_DISPLAY_NAME"),
                                    ("PR_OFFICE2_TELEPHONE_NUMBER_W", "OFFICE2_TELEPHONE_NUMBER_W"), ("PR_PR", "PR")])
def test_prefix_rule_of_rows(net, py):
    assert rows.python_name(net, "prefix:PR_", set()) == py


HEAD = """
[module]
python = "orvane.email"
tag = "B48B5666"

[[type]]
dotnet = "Orvane.Email.Table"
tag = "11111111"
itag = "22222222"
kind = "static"
"""


def load(tmp_path, text):
    (tmp_path / "email.toml").write_text(textwrap.dedent(HEAD) + textwrap.dedent(text))
    return model.load(tmp_path)


def test_rows_follow_statics_and_keep_their_order(tmp_path):
    b = load(tmp_path, """
    delegates = 6
    static = [{ net = "Version", type = "str" }]
    [type.rows]
    count = 4
    naming = "prefix:PR_"
    unprefixed = ["PidTagUrlName"]
    digit_names = ["7BIT"]
    [[type.rows.block]]
    result = "int64"
    first = 0
    base = 0
    net = ["PR_ZETA", "PR_7BIT"]
    [[type.rows.block]]
    result = "int64"
    first = 3
    last = 4
    net = ["PidTagUrlName", "PR_ALPHA"]
    """)
    t = next(b.all_types())
    assert t.delegates == ["getsa_Version", "getsa_PR_ZETA", "getsa_PR_7BIT", "getsa_PidTagUrlName", "getsa_PR_ALPHA",
                           "btp_TypeOf"]
    assert [r.name for r in t.rows.rows] == ["ZETA", "7BIT", "PID_TAG_URL_NAME", "ALPHA"]


BLOCK = """
[type.rows]
count = {count}
{extra}
[[type.rows.block]]
result = "{result}"
{edges}
net = {net}
"""


@pytest.mark.parametrize("fields,message", [
    (dict(count=3), "declares 3 rows, the blocks give 2"),
    (dict(edges="first = 2"), "starts at row 2 counted from 1, but follows 0 rows"),
    (dict(edges="first = 1\nbase = 0"), "starts at row 1 counted from 0"),
    (dict(edges="last = 3"), "ends at row 3 counted from 1, but its last row is 2"),
    (dict(net='["One", "One"]'), ".NET names listed twice: ['One']"),
    (dict(net='["OneTwo", "ONE_TWO"]', extra='naming = "prefix:X"'), "lacks the prefix 'X'"),
    (dict(net='["PR_A", "PR_2B"]', extra='naming = "prefix:PR_"'), "'2B' starts with a digit"),
    (dict(extra='digit_names = ["ONE"]'), "'ONE' is listed in 'digit_names'"),
    (dict(extra='digit_names = ["9LIVES"]'), "digit name '9LIVES' is no row"),
    (dict(extra='naming = "prefix:PR_"\nunprefixed = ["Three"]', net='["PR_A", "PR_B"]'), "unprefixed name 'Three' is no row"),
    (dict(result="MailMessage"), "row result 'MailMessage' is neither int64, guid nor a bound class"),
    (dict(extra="colour = 1"), "unknown key 'colour'"),
])
def test_refusals(tmp_path, fields, message):
    values = dict(count=2, extra="", result="int64", edges="", net='["One", "Two"]')
    values.update(fields)
    with pytest.raises(model.BindingError) as e:
        load(tmp_path, BLOCK.format(**values))
    assert message in str(e.value) and "email.toml" in str(e.value)


def test_python_keyword_rows_are_refused(tmp_path):
    with pytest.raises(model.BindingError, match="'IMPORT' .*|no Python name"):
        load(tmp_path, BLOCK.format(count=1, extra='naming = "prefix:X_"', result="int64", edges="",
                                    net='["X_import"]'))


def test_rows_may_not_shadow_members(tmp_path):
    with pytest.raises(model.BindingError, match="rows named like members"):
        load(tmp_path, """
        static = [{ net = "One", name = "ONE", type = "str" }]
        """ + BLOCK.format(count=1, extra="", result="int64", edges="", net='["One"]'))


def test_the_described_catalogues():
    """The declared counts hold, the edges the lists name stand where they are, the rule's one
    exception and the digit names are the listed ones."""
    b = binding_description()
    types = {t.name: t for t in b.all_types() if t.rows}
    kpl, sets, tags = types["KnownPropertyList"], types["KnownPropertySets"], types["MapiPropertyTag"]
    assert (len(kpl.rows.rows), len(kpl.delegates)) == (1985, 2003)
    assert (len(sets.rows.rows), len(sets.delegates)) == (18, 19)
    assert (len(tags.rows.rows), len(tags.delegates)) == (2036, 2038)
    by_kind = {}
    for r in kpl.rows.rows:
        by_kind[r.result] = by_kind.get(r.result, 0) + 1
    assert by_kind == {"PidLidPropertyDescriptor": 366, "PidNamePropertyDescriptor": 138, "PidTagPropertyDescriptor": 1481}
    # Rows of the catalogue count from 1; its delegates from 14 (13 come first) to 1998.
    k = [r.net for r in kpl.rows.rows]
    assert kpl.delegates[13] == "getsa_Mileage" and kpl.delegates[1997] == "getsa_Ypos"
    assert kpl.delegates[:13] == [f"call_00{i}_Find" for i in range(9)] + [
        "call_000_GetValues", "call_000_IndexOf", "call_000_FindOrGetCurrent", "getsa_Values"]
    for row, net in [(1, "Mileage"), (12, "AttachmentIsFolder"), (13, "AddressBookProviderArrayType"), (377, "YomiLastName"),
                     (378, "AcceptLanguage"), (507, "XVoiceMessageSenderName"), (508, "Access"), (885, "ReadReceiptName"),
                     (886, "ReadReceiptRequested"), (1081, "WlinkType"), (1082, "Abstract"), (1508, "EmsAbRemoteOutBhServerO"),
                     (1509, "EmsAbRemoteSite"), (1780, "X400EnvelopeType"), (1781, "AbDefaultDir"), (1819, "ExCurrentVersion"),
                     (1957, "ExSecurity"), (1985, "Ypos"), (100, "CurrentVersion"), (158, "Html"), (481, "Subject"),
                     (703, "FolderId"), (704, "FolderFlags")]:
        assert k[row - 1] == net, row
    # The tag table counts from 0 in some lists and from 1 in others: row r (from 0) is position r + 1.
    n = [r.name for r in tags.rows.rows]
    for row, name in [(0, "IPM_APPOINTMENT_ENTRYID"), (11, "7BIT_DISPLAY_NAME"), (217, "DISPLAY_BCC_A"), (218, "DISPLAY_BCC_W"),
                      (435, "NORMALIZED_SUBJECT_W"), (436, "OBJECT_TYPE"), (820, "YPOS"), (821, "ABSTRACT"),
                      (1001, "EMS_AB_CROSS_CERTIFICATE_PAIR"), (1626, "EMS_AB_SUPPORTING_STACK_O"), (1627, "EMS_AB_T_SELECTOR"),
                      (2019, "IN_REPLY_TO_ID_A"), (2021, "IN_REPLY_TO_ID"), (2030, "PID_TAG_URL_NAME"), (2035, "SMTP_ADDRESS_W")]:
        assert n[row] == name, row
    assert tags.delegates[0] == "call_000_GetPropertyName" and tags.delegates[-1] == "btp_TypeOf"
    assert tags.delegates[2031] == "getsa_PidTagUrlName"
    assert [r.net for r in tags.rows.rows if not r.net.startswith("PR_")] == ["PidTagUrlName"]
    assert all(r.name == r.net[3:] for r in tags.rows.rows if r.net.startswith("PR_"))
    assert [x for x in n if not x.isidentifier()] == ["7BIT_DISPLAY_NAME", "7BIT_DISPLAY_NAME_A", "7BIT_DISPLAY_NAME_W"]
    assert all(r.name == model.snake_case(r.net).upper() for r in [*kpl.rows.rows, *sets.rows.rows])


def test_a_block_fault_names_its_own_line(tmp_path):
    with pytest.raises(model.BindingError) as e:
        load(tmp_path, """
        [type.rows]
        count = 2

        [[type.rows.block]]
        result = "int64"
        net = ["One"]

        [[type.rows.block]]
        result = "int64"
        first = 5
        net = ["Two"]
        """)
    lines = (tmp_path / "email.toml").read_text().splitlines()
    assert str(e.value).startswith(f"{tmp_path / 'email.toml'}:{lines.index('first = 5') + 1}: Table.rows.block[1]: ")


def test_the_declared_delegates_count_the_rows(tmp_path):
    with pytest.raises(model.BindingError, match=r"declares 2 delegates, the description gives 3: "
                                                 r"\['getsa_One', 'getsa_Two', 'btp_TypeOf'\]"):
        load(tmp_path, "delegates = 2\n" + BLOCK.format(count=2, extra="", result="int64", edges="", net='["One", "Two"]'))
    names = ", ".join(f'"R{i}"' for i in range(50))
    with pytest.raises(model.BindingError, match=r"gives 51: \['getsa_R0', .*'getsa_R19', '\.\.\.', 'getsa_R31', .*'btp_TypeOf'\]"):
        load(tmp_path, "delegates = 2\n" + BLOCK.format(count=50, extra="", result="int64", edges="", net=f"[{names}]"))
