"""The stand-in's hooks and its generated model: the call log that every glue delegate writes, the
ORVANE_STANDIN_THROW hook, the model classes generated for the types that the hand-written model
does not cover, and the result records that the glue writes for base-typed and stream results."""
import ctypes
import io
import sys

import pytest

from conftest import Dotnet, Hooks, ROOT, binding_description, check_waiting_members, run_python, unbound_members
from stream_probes import HANDLE, PYFILE, StreamProbes

pytestmark = pytest.mark.usefixtures("no_handle_leak")

sys.path.insert(0, str(ROOT / "tools" / "bindgen"))


@pytest.fixture(scope="module")
def e(email):
    return email


def test_the_log_is_off_until_asked_and_reads_and_clears(e, dotnet):
    h = Hooks(dotnet)
    h.read()
    e.MailAddress("a@b.c")
    assert h.read() == []  # off: nothing is written
    h.enable(1)
    try:
        a = e.MailAddress("a@b.c", "A")
        a.display_name = "B"
        assert a.display_name == "B"
        assert h.read(clear=False) == h.read() == [
            "MailAddress::ctor_005_MailAddress(str,str)", "MailAddress::set_DisplayName(str)",
            "MailAddress::get_DisplayName()"]
        assert h.read() == []
    finally:
        h.enable(0)


def test_the_log_is_switched_on_by_the_environment():
    r = run_python("import sys, ctypes; sys.path.insert(0, 'tests'); from conftest import Dotnet\n"
                   "import orvane.email as e\n"
                   "d = Dotnet(); e.ReferenceAttachment('u').uri\n"
                   "print(d.fn(d.DIAG, 'CallLog', ctypes.py_object, ctypes.c_int)(1))",
                   set={"ORVANE_STANDIN_CALL_LOG": "1"})
    lines = r.stdout.decode().splitlines()
    assert r.returncode == 0, r.stderr.decode()
    assert lines[-2:] == ["ReferenceAttachment::ctor_001_ReferenceAttachment(str)", "ReferenceAttachment::get_Uri()"]


def test_save_routes_each_argument_shape_to_its_overload(e, hooks, tmp_path):
    m = e.MailMessage("a@b.c", "d@e.f")
    options = e.SaveOptions.default_eml
    # (the arguments, the delegate and the kinds it logs); a variant is logged with its kind.
    table = [
        ((str(tmp_path / "a.eml"),), "MailMessage::call_000_Save(str)"),
        ((str(tmp_path / "c.eml"), options), "MailMessage::call_001_Save(str,SaveOptions)"),
        ((io.BytesIO(), options), "MailMessage::call_002_Save(stream:2,SaveOptions)"),
        ((io.BytesIO(),), "MailMessage::call_003_Save(stream:2)"),
    ]
    for args, expected in table:
        hooks.read()
        m.save(*args)
        assert hooks.members() == [expected], args
    # A .NET stream is a handle (kind 0); the read-only one of an attachment refuses the write.
    a = e.Attachment.create_attachment_from_string("text", "n.txt")
    stream = a.content_stream
    hooks.read()
    with pytest.raises(RuntimeError, match="^Proxy error"):
        m.save(stream)
    assert hooks.members() == ["MailMessage::call_003_Save(stream:0)"]
    del stream, a


def test_mail_address_constructors_route_by_arity_and_type(e, hooks):
    table = [
        (("a@b.c",), "ctor_004_MailAddress(str)"),
        (("a@b.c", True), "ctor_000_MailAddress(str,bool)"),
        (("a@b.c", "A"), "ctor_005_MailAddress(str,str)"),
        (("a@b.c", "A", False), "ctor_001_MailAddress(str,str,bool)"),
        (("a@b.c", "A", "utf-8"), "ctor_002_MailAddress(str,str,str)"),
        (("a@b.c", "A", "utf-8", True), "ctor_003_MailAddress(str,str,str,bool)"),
    ]
    for args, expected in table:
        hooks.read()
        e.MailAddress(*args)
        assert hooks.members() == ["MailAddress::" + expected], args


@pytest.mark.parametrize("hook", ["MailAddress::get_DisplayName", "*::get_DisplayName"])
def test_a_delegate_named_to_throw_throws_a_dotnet_exception(e, hooks, hook):
    a = e.MailAddress("a@b.c", "A")
    hooks.throw(hook)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.InvalidOperationException\): "
                                           r"MailAddress::get_DisplayName fails as ORVANE_STANDIN_THROW asks$"):
        a.display_name
    assert a.address == "a@b.c"  # only the named delegate
    hooks.throw(None)
    assert a.display_name == "A"


def test_a_throwing_constructor_leaks_no_handle(e, hooks):
    hooks.enable(0)
    hooks.throw("ReferenceAttachment::ctor_001_ReferenceAttachment,MailMessage::call_003_Save")
    with pytest.raises(RuntimeError, match="ctor_001_ReferenceAttachment fails"):
        e.ReferenceAttachment("u")
    m = e.MailMessage()
    f = io.BytesIO()
    with pytest.raises(RuntimeError, match="call_003_Save fails"):
        m.save(f)
    assert f.getvalue() == b""


def test_the_throw_hook_is_set_by_the_environment():
    code = ("import orvane.email as e\n"
            "try:\n    e.MailAddress('a@b.c')\nexcept RuntimeError as x:\n    print(x)\n"
            "print(e.MailAddress('a@b.c', 'A').display_name)")
    r = run_python(code, set={"ORVANE_STANDIN_THROW": "MailAddress::ctor_004_MailAddress"})
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().splitlines() == [
        "Proxy error(System.InvalidOperationException): MailAddress::ctor_004_MailAddress fails as "
        "ORVANE_STANDIN_THROW asks", "A"]


# ---- the generated model


def test_a_generated_class_keeps_its_properties_and_its_base(e):
    r = e.ReferenceAttachment("https://files.example/report.pdf")
    assert isinstance(r, e.Attachment)
    assert (r.uri, r.permission_type, r.provider_type) == ("https://files.example/report.pdf", 0, 0)
    r.uri = "https://files.example/other.pdf"
    r.permission_type = e.AttachmentPermissionType.ANYONE_CAN_EDIT
    r.provider_type = e.AttachmentProviderType(1)
    assert r.uri == "https://files.example/other.pdf"
    assert r.permission_type is e.AttachmentPermissionType.ANYONE_CAN_EDIT
    assert r.provider_type == 1
    assert e.ReferenceAttachment().uri is None  # the parameterless one sets nothing
    r.name = "report.pdf"  # the hand-written base's members serve it
    assert r.name == "report.pdf"
    with r:
        pass


@pytest.mark.parametrize("name", ["FormatNotSupportedException", "OrvaneNotSupportedException", "Pop3Exception"])
def test_a_generated_exception_class_answers_defaults(e, name):
    t = getattr(e, name)
    x = t("went wrong")
    assert x.error_details is None  # the zero value of an object property
    assert str(t._type_of()) == "Orvane.Email." + name
    assert t._cast_as(x).code == 1 and e.MailAddress._cast_as(x).code == 0


# Members that wait for a type of a module not described yet, each with a use; the build lists them.
UNBOUND = unbound_members()
WAITING = [
    ("orvane.email.tools.ForwardMessageBuilder.build_response: type 'orvane.email.mapi.MapiMessage' is not bound yet",
     lambda e: e.tools.ForwardMessageBuilder().build_response(msg=object())),
    ("orvane.email.mapi.MapiMessageItemBase.sensitivity: type 'orvane.email.storage.pst.MapiSensitivity' is not "
     "bound yet", lambda e: e.mapi.MapiMessage().sensitivity),
]


@pytest.mark.skipif(not any(line in UNBOUND for line, _ in WAITING), reason="every member named here is bound")
def test_members_the_model_cannot_hold_say_what_they_wait_for(e):
    check_waiting_members(e, WAITING)


# ---- result records


@pytest.fixture(scope="module")
def probes(dotnet):
    owner = ("Orvane.TestProbes", "Orvane.TestProbes.GlueResultProbes")
    record = ctypes.c_int64 * 3
    base = dotnet.fn(owner, "BaseTyped", None, ctypes.c_int, ctypes.POINTER(record))
    stream_file = dotnet.fn(owner, "Stream", None, ctypes.c_int, ctypes.py_object, ctypes.c_int,
                            ctypes.POINTER(record))
    stream_handle = dotnet.fn(owner, "Stream", None, ctypes.c_int, ctypes.c_void_p, ctypes.c_int,
                              ctypes.POINTER(record))

    def call(fn, *args):
        r = record()
        fn(*args, r)
        return r[0] & 0xFFFFFFFF, r[1], r[2]

    return {"base": lambda exact: call(base, exact),
            "file": lambda f, own: call(stream_file, PYFILE, f, own),
            "handle": lambda h, own: call(stream_handle, HANDLE, h, own)}


@pytest.fixture(scope="module")
def T(test_types):
    test_types.register("Orvane.TestProbes.ProbeObject", test_types.RefBase)
    test_types.register("Orvane.TestProbes.ProbeDerived", test_types.RefDerived)
    return test_types


@pytest.mark.parametrize("exact,kind,expected", [(0, 1, "RefDerived"), (1, 0, "RefBase")])
def test_a_base_typed_result_asks_for_its_run_time_type_when_derived(T, probes, exact, kind, expected):
    got, handle, key = probes["base"](exact)
    assert got == kind
    # Declared RefBase either way: kind 1 finds the registered run-time type, kind 0 keeps the declared.
    w = T.wrap("base", T.RefBase, handle, got, key)
    assert type(w) is getattr(T, expected)


def test_a_stream_argument_handed_back_is_the_python_file_itself(e, T, probes):
    f = io.BytesIO(b"data")
    kind, value, key = probes["file"](f, 0)
    assert (kind, value, key) == (2, id(f), 0)
    assert T.wrap("abstract", e._lumvic._interop._StreamWrapper, 0, kind, key, f) is f
    # A stream that the call makes is a reference, wrapped as a stream.
    kind, handle, key = probes["file"](f, 1)
    assert kind == 0 and handle and key
    assert type(T.wrap("abstract", e._lumvic._interop._StreamWrapper, handle, kind, key)).__name__ == "_StreamWrapper"


def test_a_dotnet_stream_argument_handed_back_stays_a_reference(e, T, dotnet, objects, probes):
    streams = StreamProbes(e, dotnet, T, objects)
    s = streams.new(b"data")
    own = T.handle_of(s)
    kind, handle, key = probes["handle"](own, 0)
    assert kind == 0 and handle and handle != own  # a new handle to the same stream
    w = T.wrap("abstract", e._lumvic._interop._StreamWrapper, handle, kind, key)
    assert w.read() == b"data"
    del w, s


# ---- the generator


def generated(partials, handwritten=None):
    import standin_catalogue
    from standin_model import ModelWriter
    b = binding_description()
    w = ModelWriter(b, standin_catalogue.load(ROOT, b).types if handwritten is None else handwritten, partials)
    return w, w.text()


def test_a_hand_written_part_takes_the_members_it_names():
    _, whole = generated({})
    assert "public string Uri { get; set; }" in whole and "public ReferenceAttachment(string @uri)" in whole
    _, text = generated({"ReferenceAttachment": {"Uri", "constructors"}})
    head = text.index("partial class ReferenceAttachment")
    part = text[head:text.index("\n    }", head)]
    assert "Uri" not in part.replace("AttachmentProviderType", "") and "ReferenceAttachment(" not in part
    assert "public global::Orvane.Email.AttachmentPermissionType PermissionType { get; set; }" in part


MODEL_TOML = ROOT / "standin" / "dotnet" / "Orvane.Email" / "model.toml"


def planted(tmp_path, old, new):
    """A copy of the generator, the description and model.toml with one text of model.toml replaced."""
    import shutil
    text = MODEL_TOML.read_text()
    assert old in text
    shutil.copytree(ROOT / "tools" / "bindgen", tmp_path / "tools" / "bindgen",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(ROOT / "bindings", tmp_path / "bindings")
    model = tmp_path / MODEL_TOML.relative_to(ROOT)
    model.parent.mkdir(parents=True)
    model.write_text(text.replace(old, new, 1))
    return text.replace(old, new, 1)


def line_of(text, needle):
    return next(n for n, line in enumerate(text.splitlines(), 1) if needle in line)


# (the text replaced, its replacement, a text of the line the fault is on, the message)
MODEL_MISTAKES = [
    ('"HeaderType", ', '"HaederType", ', '"HaederType"', "'HaederType' is no described type"),
    ('"MailMessage", ', '"MailMessage", "MailMessage", ', '"MailMessage", "MailMessage"', "'MailMessage' is listed twice"),
    ("[partial]", "[partail]", "[partail]", "unknown key 'partail' (model.toml holds types, [partial] and [pending])"),
    ("\nImapPageInfo = [", "\nImapPagInfo = [", "ImapPagInfo =", "'ImapPagInfo' is no described type"),
    ('ImapPageInfo = ["NextPage"]', 'ImapPageInfo = ["NextPag"]', "ImapPageInfo =",
     "ImapPageInfo has no described member 'NextPag'"),
    ('ImapPageInfo = ["NextPage"]', 'ImapPageInfo = ["NextPage"]\nMailMessage = ["Save"]', 'MailMessage = ["Save"]',
     "MailMessage is hand-written whole: [partial] is for generated types"),
    ('ImapPageInfo = ["NextPage"]', 'ImapPageInfo = "NextPage"', "ImapPageInfo =",
     "ImapPageInfo must be a list of .NET member names"),
    ("types = [", "type = [", "type = [", "unknown key 'type'"),
]


@pytest.mark.parametrize("old,new,at,message", MODEL_MISTAKES, ids=[m[3].split()[0] + str(i) for i, m in enumerate(MODEL_MISTAKES)])
def test_a_mistake_in_model_toml_is_one_located_line_before_anything_is_written(tmp_path, old, new, at, message):
    import subprocess
    text = planted(tmp_path, old, new)
    out = tmp_path / "out"
    r = subprocess.run([sys.executable, str(tmp_path / "tools" / "bindgen" / "generate.py"), str(tmp_path / "bindings"),
                        str(out)], capture_output=True, text=True, timeout=120)
    assert (r.returncode, r.stdout) == (2, "")
    [line] = r.stderr.splitlines()
    assert line.startswith(f"standin/dotnet/Orvane.Email/model.toml:{line_of(text, at)}: ") or \
        line.startswith(f"{tmp_path}/standin/dotnet/Orvane.Email/model.toml:{line_of(text, at)}: ")
    assert message in line
    assert not out.exists() or not any(out.rglob("*"))  # nothing is written


def part_of(text, dotnet):
    """The generated declaration of one type, found by its namespace and name."""
    namespace, _, name = dotnet.rpartition(".")
    head = text.find(f"namespace {namespace}\n{{\n    public partial class {name}")
    return None if head < 0 else text[head:text.index("\n}", head)]


PST, GRAPH = "Orvane.Email.Storage.Pst.", "Orvane.Email.Clients.Graph."


@pytest.mark.parametrize("handwritten,partials,generated_lists,left_out", [
    # A .NET full name covers its type alone; the other type of that name stays generated.
    ({PST + "FolderInfoCollection"}, {}, [GRAPH + "FolderInfoCollection"], None),
    ({GRAPH + "FolderInfoCollection"}, {}, [PST + "FolderInfoCollection"], None),
    # A simple name covers every type of that name.
    ({"FolderInfoCollection"}, {}, [], None),
    # A partial entry by full name leaves the member out of its type only.
    (None, {GRAPH + "FolderInfo": {"DisplayName"}}, [], GRAPH + "FolderInfo"),
])
def test_model_entries_name_a_type_by_either_name(handwritten, partials, generated_lists, left_out):
    _, text = generated(partials, handwritten)
    for name in (PST + "FolderInfoCollection", GRAPH + "FolderInfoCollection"):
        assert (part_of(text, name) is not None) == (name in generated_lists)
    if left_out:
        assert " DisplayName " not in part_of(text, left_out) and " ContentUnreadCount " in part_of(text, left_out)
        assert " DisplayName " in part_of(text, PST + "FolderInfo")


def test_a_simple_name_of_two_types_is_refused_as_a_partial_entry(tmp_path):
    import model
    import standin_catalogue
    text = planted(tmp_path, 'ImapPageInfo = ["NextPage"]', 'ImapPageInfo = ["NextPage"]\nFolderInfo = []')
    with pytest.raises(model.BindingError, match=r"'FolderInfo' names 2 types .*by its .NET full name") as info:
        standin_catalogue.load(tmp_path, binding_description())
    assert info.value.line == line_of(text, "FolderInfo = []")
