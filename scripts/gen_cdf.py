#!/usr/bin/env python3
"""Generate src/cdf_defaults.cpp, the default CDF tables, from the AV1 text.

Usage: scripts/gen_cdf.py PATH/10.additional.tables.md [OUTPUT.cpp]

Reads every Default_*_Cdf table of the AV1 reference text (cumulative form,
each array ending in 32768 and a zero counter) and writes them in the layout
of cdf.h: each array holds 32768 minus the cumulative probabilities of all
symbols but the last, then its zero counter, then zero padding up to the
array's width. Re-indexing done here (the library's index order differs):
  - wedge_index, compound_type, wedge_inter_intra: by wedge size context
    (8x8, 8x16, 16x8, 16x16, 16x32, 32x16, 32x32, 8x32, 32x8);
  - motion_mode, use_obmc, use_filter_intra: by BlockShape (largest first);
    entries of shapes that never read them are zero;
  - single_ref, comp_ref, comp_bwd_ref, uni_comp_ref: [which ref][context];
  - inter_intra, inter_intra_mode: by size group; the three AV1 rows are
    size groups 1..3 (the AV1 context is the size group minus one), so they
    sit at entries 1..3 and entry 0 stays zero;
  - eob_extra: by end-of-block class 2..10 (AV1 context = class - 2);
  - coeff_base keeps contexts 0..40 (41 is never read), coeff_br transform
    size contexts 0..3.
Standard library only.
"""
import re
import sys

# ---- reading the reference text -------------------------------------------

def parse_tables(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    tables = {}
    for m in re.finditer(r"Default_(\w+?)_Cdf\s*((?:\[[^\]]*\]\s*)+)=\s*\{", text):
        name = m.group(1)
        i = m.end() - 1
        depth = 0
        j = i
        while True:
            ch = text[j]
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        tables[name] = parse_braced(text[i:j + 1])
    return tables


def parse_braced(s):
    """Parse a C brace initialiser into nested lists of ints."""
    tokens = re.findall(r"\{|\}|,|[^{},]+", s)
    stack = [[]]
    for tok in tokens:
        if tok == "{":
            stack.append([])
        elif tok == "}":
            done = stack.pop()
            stack[-1].append(done)
        elif tok == ",":
            continue
        else:
            expr = tok.strip()
            if not expr:
                continue
            if not re.fullmatch(r"[0-9\s*+()-]+", expr):
                raise ValueError("unexpected table element %r" % expr)
            stack[-1].append(int(eval(expr, {"__builtins__": {}}, {})))
    assert len(stack) == 1 and len(stack[0]) == 1
    return stack[0][0]

# ---- conversion -------------------------------------------------------------

def conv(row, width):
    """One AV1 cumulative array -> inverted entries, counter and padding."""
    assert row[-2] == 32768 and row[-1] == 0, row
    vals = [32768 - v for v in row[:-2]]
    assert all(0 < v < 32768 for v in vals), row
    assert all(a >= b for a, b in zip(vals, vals[1:])), row
    out = vals + [0]
    assert len(out) <= width, (row, width)
    return out + [0] * (width - len(out))


def zero(width):
    return [0] * width


def rows(seq, width):
    return [conv(r, width) for r in seq]

# BlockShape order (largest first) as (width, height), and the AV1 block
# size order used to index the AV1 tables.
BLOCK_SHAPES = [(128, 128), (128, 64), (64, 128), (64, 64), (64, 32), (64, 16),
                (32, 64), (32, 32), (32, 16), (32, 8), (16, 64), (16, 32),
                (16, 16), (16, 8), (16, 4), (8, 32), (8, 16), (8, 8), (8, 4),
                (4, 16), (4, 8), (4, 4)]
AV1_SIZES = [(4, 4), (4, 8), (8, 4), (8, 8), (8, 16), (16, 8), (16, 16),
             (16, 32), (32, 16), (32, 32), (32, 64), (64, 32), (64, 64),
             (64, 128), (128, 64), (128, 128), (4, 16), (16, 4), (8, 32),
             (32, 8), (16, 64), (64, 16)]
WEDGE_SIZES = [(8, 8), (8, 16), (16, 8), (16, 16), (16, 32), (32, 16),
               (32, 32), (8, 32), (32, 8)]


def by_shape(table, width, used):
    return [conv(table[AV1_SIZES.index(wh)], width) if used(*wh) else zero(width)
            for wh in BLOCK_SHAPES]


def by_wedge(table, width, count):
    return [conv(table[AV1_SIZES.index(wh)], width) for wh in WEDGE_SIZES[:count]]


def transpose(table):
    return [list(r) for r in zip(*table)]


def mode_members(T):
    tx_set1 = T["Intra_Tx_Type_Set1"]
    tx_set2 = T["Intra_Tx_Type_Set2"]
    pal = lambda plane: [[rows(T["Palette_Size_%d_%s_Color" % (k + 2, plane)], 8)
                          for k in range(7)]]
    ii = T["Inter_Intra"]
    iim = T["Inter_Intra_Mode"]
    assert len(ii) == 3 and len(iim) == 3
    interp = T["Interp_Filter"]
    txfm = T["Txfm_Split"]
    assert len(interp) == 16 and len(txfm) == 21
    return [
        ("y_mode", rows(T["Y_Mode"], 16)),
        ("uv_mode", [rows(T["Uv_Mode_Cfl_Not_Allowed"], 16),
                     rows(T["Uv_Mode_Cfl_Allowed"], 16)]),
        ("wedge_index", by_wedge(T["Wedge_Index"], 16, 9)),
        ("partition", [rows(T["Partition_W%d" % w], 16) for w in (128, 64, 32, 16, 8)]),
        ("cfl_alpha", rows(T["Cfl_Alpha"], 16)),
        ("inter_tx_type_set1", rows(T["Inter_Tx_Type_Set1"], 16)),
        ("inter_tx_type_set2", conv(T["Inter_Tx_Type_Set2"], 16)),
        ("intra_tx_type_set1", [rows(t, 8) for t in tx_set1]),
        ("intra_tx_type_set2", [rows(t, 8) for t in tx_set2]),
        ("cfl_sign", conv(T["Cfl_Sign"], 8)),
        ("angle_delta", rows(T["Angle_Delta"], 8)),
        ("filter_intra_mode", conv(T["Filter_Intra_Mode"], 8)),
        ("compound_mode", rows(T["Compound_Mode"], 8)),
        ("segment_id", rows(T["Segment_Id"], 8)),
        ("palette_size", [rows(T["Palette_Y_Size"], 8), rows(T["Palette_Uv_Size"], 8)]),
        ("palette_color", pal("Y") + pal("Uv")),
        ("interp_filter", [rows(interp[d * 8:d * 8 + 8], 4) for d in range(2)]),
        ("tx_depth", [rows(T["Tx_%dx%d" % (s, s)], 4) for s in (8, 16, 32, 64)]),
        ("motion_mode", by_shape(T["Motion_Mode"], 4, lambda w, h: min(w, h) >= 8)),
        ("delta_q", conv(T["Delta_Q"], 4)),
        ("delta_lf", [conv(T["Delta_Lf"], 4) for _ in range(5)]),
        ("inter_intra_mode", [zero(4)] + rows(iim, 4)),
        ("restoration_type", conv(T["Restoration_Type"], 4)),
        ("use_wiener", conv(T["Use_Wiener"], 2)),
        ("use_sgrproj", conv(T["Use_Sgrproj"], 2)),
        ("inter_intra", [zero(2)] + rows(ii, 2) + [zero(2)] * 3),
        ("wedge_inter_intra", by_wedge(T["Wedge_Inter_Intra"], 2, 7)),
        ("inter_tx_type_set3", rows(T["Inter_Tx_Type_Set3"], 2)),
        ("use_filter_intra", by_shape(T["Filter_Intra"], 2, lambda w, h: max(w, h) <= 32)),
        ("new_mv", rows(T["New_Mv"], 2)),
        ("zero_mv", rows(T["Zero_Mv"], 2)),
        ("ref_mv", rows(T["Ref_Mv"], 2)),
        ("drl_mode", rows(T["Drl_Mode"], 2)),
        ("is_inter", rows(T["Is_Inter"], 2)),
        ("comp_mode", rows(T["Comp_Mode"], 2)),
        ("comp_ref_type", rows(T["Comp_Ref_Type"], 2)),
        ("compound_idx", rows(T["Compound_Idx"], 2)),
        ("comp_group_idx", rows(T["Comp_Group_Idx"], 2)),
        ("compound_type", by_wedge(T["Compound_Type"], 2, 9)),
        ("single_ref", [rows(r, 2) for r in transpose(T["Single_Ref"])]),
        ("comp_ref", [rows(r, 2) for r in transpose(T["Comp_Ref"])]),
        ("comp_bwd_ref", [rows(r, 2) for r in transpose(T["Comp_Bwd_Ref"])]),
        ("uni_comp_ref", [rows(r, 2) for r in transpose(T["Uni_Comp_Ref"])]),
        ("txfm_split", [rows(txfm[i * 3:i * 3 + 3], 2) for i in range(7)]),
        ("skip", rows(T["Skip"], 2)),
        ("skip_mode", rows(T["Skip_Mode"], 2)),
        ("segment_id_predicted", rows(T["Segment_Id_Predicted"], 2)),
        ("use_obmc", by_shape(T["Use_Obmc"], 2, lambda w, h: min(w, h) >= 8)),
        ("palette_y_mode", [rows(r, 2) for r in T["Palette_Y_Mode"]]),
        ("palette_uv_mode", rows(T["Palette_Uv_Mode"], 2)),
        ("intrabc", conv(T["Intrabc"], 2)),
    ]


def coef_members(T, q):
    t = lambda name: T[name][q]
    base = t("Coeff_Base")
    assert all(len(p) == 42 for tx in base for p in tx)
    br = t("Coeff_Br")
    extra = t("Eob_Extra")
    assert all(len(p) == 9 for tx in extra for p in tx)
    return [
        ("eob_pt_16", [rows(p, 8) for p in t("Eob_Pt_16")]),
        ("eob_pt_32", [rows(p, 8) for p in t("Eob_Pt_32")]),
        ("eob_pt_64", [rows(p, 8) for p in t("Eob_Pt_64")]),
        ("eob_pt_128", [rows(p, 8) for p in t("Eob_Pt_128")]),
        ("eob_pt_256", [rows(p, 16) for p in t("Eob_Pt_256")]),
        ("eob_pt_512", rows(t("Eob_Pt_512"), 16)),
        ("eob_pt_1024", rows(t("Eob_Pt_1024"), 16)),
        ("coeff_base_eob", [[rows(p, 4) for p in tx] for tx in t("Coeff_Base_Eob")]),
        ("coeff_base", [[rows(p[:41], 4) for p in tx] for tx in base]),
        ("coeff_br", [[rows(p, 4) for p in tx] for tx in br[:4]]),
        ("eob_extra", [[[zero(2), zero(2)] + rows(p, 2) for p in tx] for tx in extra]),
        ("txb_skip", [rows(tx, 2) for tx in t("Txb_Skip")]),
        ("dc_sign", [rows(p, 2) for p in t("Dc_Sign")]),
    ]


def mv_component_members(T):
    cls, c0fr, fr = T["Mv_Class"], T["Mv_Class0_Fr"], T["Mv_Fr"]
    # Both motion-vector components start from the same defaults.
    assert cls[0] == cls[1] and c0fr[0] == c0fr[1] and fr[0] == fr[1]
    return [
        ("mv_class", conv(cls[0], 16)),
        ("mv_class0_fr", rows(c0fr[0], 4)),
        ("mv_fr", conv(fr[0], 4)),
        ("mv_class0_hp", conv(T["Mv_Class0_Hp"], 2)),
        ("mv_hp", conv(T["Mv_Hp"], 2)),
        ("mv_class0_bit", conv(T["Mv_Class0_Bit"], 2)),
        ("mv_bit", rows(T["Mv_Bit"], 2)),
        ("mv_sign", conv(T["Mv_Sign"], 2)),
    ]

# ---- output -------------------------------------------------------------------

def emit(v, indent):
    pad = " " * indent
    if isinstance(v[0], int):
        return pad + "{ " + ", ".join(str(x) for x in v) + " }"
    inner = ",\n".join(emit(x, indent + 2) for x in v)
    return pad + "{\n" + inner + "\n" + pad + "}"


def emit_struct(type_name, var, members, out):
    out.append("const %s %s = {" % (type_name, var))
    for name, value in members:
        body = emit(value, 4).lstrip()
        out.append("    .%s = %s," % (name, body))
    out.append("};")
    out.append("")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        T = parse_tables(f.read())
    out = [
        "// Default CDF tables in the layout of cdf.h.",
        "// Generated by scripts/gen_cdf.py from the default CDF tables of the AV1",
        "// reference text; do not edit by hand.",
        "#include \"cdf.h\"",
        "",
    ]
    emit_struct("ModeCdfs", "quolt_default_mode_cdf", mode_members(T), out)
    out.append("const uint16_t quolt_default_kf_y_mode_cdf[5][5][16] = "
               + emit([rows(r, 16) for r in T["Intra_Frame_Y_Mode"]], 0).lstrip() + ";")
    out.append("")
    out.append("const CoefCdfs quolt_default_coef_cdf[4] = {")
    for q in range(4):
        out.append("  {")
        for name, value in coef_members(T, q):
            out.append("    .%s = %s," % (name, emit(value, 4).lstrip()))
        out.append("  },")
    out.append("};")
    out.append("")
    emit_struct("MvComponentCdfs", "quolt_default_mv_component_cdf",
                mv_component_members(T), out)
    out.append("const uint16_t quolt_default_mv_joint_cdf[4] = "
               + emit(conv(T["Mv_Joint"], 4), 0).lstrip() + ";")
    text = "\n".join(out) + "\n"
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
