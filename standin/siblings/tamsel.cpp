// orvane.tamsel stand-in: hands out the cast result type through the "_C_APIF" capsule.
#include "standin_common.h"

namespace {

// const_cast: the structseq descriptors still took char* before 3.7.
PyStructSequence_Field cast_op_result_fields[] = {
    {const_cast<char*>("code"), const_cast<char*>("status code of the cast")},
    {const_cast<char*>("value"), const_cast<char*>("the cast object, or None")},
    {nullptr, nullptr},
};

PyStructSequence_Desc cast_op_result_desc = {
    const_cast<char*>("orvane.tamsel.CastOpResult"),
    const_cast<char*>("Outcome of a cast: (code, value)."),
    cast_op_result_fields,
    2,
};

// Left zeroed: PyStructSequence_InitType2 insists on filling a blank type.
PyTypeObject cast_op_result_type;

// Does not take over `obj`; a null `obj` means no object.
PyObject* cast_op_result_new(int32_t code, PyObject* obj) noexcept {
    PyObject* result = PyStructSequence_New(&cast_op_result_type);
    if (!result) return nullptr;
    PyObject* c = PyLong_FromLong(code);
    if (!c) {
        Py_DECREF(result);
        return nullptr;
    }
    PyObject* value = obj ? obj : Py_None;
    Py_INCREF(value);
    PyStructSequence_SET_ITEM(result, 0, c);
    PyStructSequence_SET_ITEM(result, 1, value);
    return result;
}

void* api_f[] = {reinterpret_cast<void*>(cast_op_result_new)};

const standin::CapsuleDef capsules[] = {
    {"_C_APIF", "orvane.tamsel._C_APIF", api_f},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "orvane.tamsel", "Stand-in for the family's cast-result module.", -1, nullptr,
};

}  // namespace

STANDIN_MODULE_INIT(tamsel) {
    // A failed import may be retried in the same process; the type is filled only once.
    if (!cast_op_result_type.tp_name && PyStructSequence_InitType2(&cast_op_result_type, &cast_op_result_desc) < 0) {
        return nullptr;
    }
    PyObject* m = standin::create_module(&module_def, "TAMSEL");
    if (!m) return nullptr;
    if (standin::add_ref(m, "CastOpResult", reinterpret_cast<PyObject*>(&cast_op_result_type)) < 0 ||
        standin::add_capsules(m, "TAMSEL", capsules, 1) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
