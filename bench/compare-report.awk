# Turns the measurements of bench/compare.sh into its Markdown report (stdout)
# and the table of medians (the file named by tsv=).
#
# Inputs, tab-separated, told apart by file name:
#   about.tsv  key value
#   meta.tsv   set files original_bytes audio_seconds bad
#   tools.tsv  id label kind source vs target     (in table order)
#   runs.tsv   set id run wall_s user_s sys_s rss_kib status
#   sizes.tsv  set id run packed_bytes
#   checks.tsv set id message   (failures)
#   notes.tsv  set id message   (remarks on the other tools)
# Ratios are packed / original; MB/s counts original bytes (10^6 per MB);
# "other / ZR" is the other tool's median time over ZR's, so above 1 ZR is
# faster (for many-core rows: one-core time over many-core time).

function median(list,    n, a, i, j, v) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) {
        v = a[i] + 0
        for (j = i - 1; j >= 1 && a[j] + 0 > v; j--) a[j + 1] = a[j]
        a[j + 1] = v
    }
    if (n == 0) return ""
    if (n % 2) return a[(n + 1) / 2] + 0
    return (a[n / 2] + a[n / 2 + 1]) / 2
}
function extreme(list, want_max,    n, a, i, m) {
    n = split(list, a, " ")
    m = a[1] + 0
    for (i = 2; i <= n; i++)
        if ((want_max && a[i] + 0 > m) || (!want_max && a[i] + 0 < m)) m = a[i] + 0
    return m
}
function num(x, fmt) { return x == "" ? "–" : sprintf(fmt, x) }

FILENAME ~ /about\.tsv$/  { about[$1] = $2; aboutkeys[++naboutkeys] = $1; next }
FILENAME ~ /meta\.tsv$/   { sets[++nsets] = $1; files[$1] = $2; orig[$1] = $3; secs[$1] = $4; next }
FILENAME ~ /tools\.tsv$/  {
    ids[++nids] = $1; label[$1] = $2; kind[$1] = $3; source[$1] = $4; vs[$1] = $5; target[$1] = $6
    next
}
FILENAME ~ /runs\.tsv$/   {
    k = $1 SUBSEP $2
    if ($8 == "FAIL") { failed[k] = 1; next }
    wall[k] = wall[k] " " $4; user[k] = user[k] " " $5; sys[k] = sys[k] " " $6
    rss[k] = rss[k] " " $7; cpus[k] = cpus[k] " " ($5 + $6); nruns[k]++
    next
}
FILENAME ~ /sizes\.tsv$/  { packed[$1 SUBSEP $2] = $4; next }
FILENAME ~ /checks\.tsv$/ { checks[++nchecks] = $1 ": " label[$2] ": " $3; next }
FILENAME ~ /notes\.tsv$/  { notes[++nnotes] = $1 ": " label[$2] ": " $3; next }

END {
    print "# ZR end-to-end benchmark"
    print ""
    printf "zr32 %s (%s); %s; %s.  \n", about["zr32_version"], about["zr32"], about["flac"], about["wavpack"]
    printf "%s, %s cores; every tool pinned to core %s; %s run%s, medians; %s, commit %s.\n", \
        about["cpu"], about["cores"], about["pinned"], about["runs"], about["runs"] == 1 ? "" : "s", about["date"], about["commit"]
    printf "zr32 a gets the corpus as %s; flac encodes with %s.\n", \
        about["zr_names"] == "pattern" ? "one pattern it expands itself" : "a list of names", \
        about["flac_opts"] == "" ? "no extra options" : about["flac_opts"]
    print ""
    print "Ratio: packed size / original size. MB/s: original WAV bytes (10^6) per second of wall time."
    print "× realtime: seconds of audio per second. other/ZR: the compared tool's time over ZR's (above 1, ZR is faster;"
    print "for many-core rows one-core time over many-core time). time: median wall time; CPU: median user + system time."
    print "Peak RSS: the largest of the runs, MiB."
    printf "set\tid\tlabel\tkind\truns\tratio\tpacked_bytes\tmbps\tx_realtime\tmedian_s\tmin_s\tmax_s\tuser_s\tsys_s\tpeak_rss_kib\tvs_id\tvs_label\tother_over_zr\ttarget\tmet\tstatus\n" > tsv
    for (s = 1; s <= nsets; s++) {
        set = sets[s]
        print ""
        printf "## %s: %d file%s, %.1f MB, %.1f s of audio\n", set, files[set], files[set] == 1 ? "" : "s", orig[set] / 1e6, secs[set]
        print ""
        print "| tool | ratio | MB/s | × realtime | time s | CPU s | compared with | other/ZR | target | peak RSS MiB |"
        print "|---|---:|---:|---:|---:|---:|---|---:|---|---:|"
        for (i = 1; i <= nids; i++) {
            id = ids[i]; k = set SUBSEP id
            if (!(k in wall) && !(k in failed)) continue
            t = (k in wall) ? median(wall[k]) : ""
            p = (kind[id] == "enc") ? packed[k] : packed[set SUBSEP source[id]]
            if (id == "cp") p = orig[set]
            ratio = (p != "" && orig[set] > 0) ? p / orig[set] : ""
            mbps = (t != "" && t > 0) ? orig[set] / 1e6 / t : ""
            xrt = (t != "" && t > 0) ? secs[set] / t : ""
            other = vs[id]
            if (!(other in label)) other = "-"
            ko = set SUBSEP other
            sr = ""
            if (other != "-" && t != "" && (ko in wall)) {
                to = median(wall[ko])
                sr = (id ~ /^zr/) ? to / t : t / to
            }
            tg = target[id]; met = ""
            if (tg != "-" && sr != "") met = (sr >= tg) ? "yes" : "no"
            status = (k in failed) ? "FAIL" : "ok"
            peak = (k in rss) ? extreme(rss[k], 1) : ""
            tgtext = (tg == "-" || other == "-") ? "" : sprintf("≥ %s %s", tg, met == "yes" ? "✓" : (met == "no" ? "✗" : "?"))
            cpu = (k in cpus) ? median(cpus[k]) : ""
            printf "| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", label[id], status == "FAIL" ? " **FAIL**" : "", \
                num(ratio == "" ? "" : ratio * 100, "%.2f %%"), num(mbps, "%.1f"), num(xrt, "%.0f"), num(t, "%.3f"), num(cpu, "%.3f"), \
                (other == "-" ? "" : label[other]), num(sr, "%.2f"), tgtext, num(peak == "" ? "" : peak / 1024, "%.2f")
            printf "%s\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", \
                set, id, label[id], kind[id], nruns[k], (ratio == "" ? "" : sprintf("%.6f", ratio)), p, \
                (mbps == "" ? "" : sprintf("%.3f", mbps)), (xrt == "" ? "" : sprintf("%.1f", xrt)), \
                (t == "" ? "" : sprintf("%.6f", t)), (k in wall) ? extreme(wall[k], 0) : "", (k in wall) ? extreme(wall[k], 1) : "", \
                (k in user) ? median(user[k]) : "", (k in sys) ? median(sys[k]) : "", peak, other, \
                (other == "-" ? "" : label[other]), (sr == "" ? "" : sprintf("%.4f", sr)), tg, met, status > tsv
        }
    }
    # Many cores: each level's speed-up over one core, and how the many-core
    # run compares with the slowest peers (each of them on one core: flac and
    # wavpack do not use more).
    nmt = 0
    for (i = 1; i <= nids; i++) if (ids[i] ~ /^zrmt_a_/) nmt++
    if (nmt) {
        print ""
        print "## All cores"
        print ""
        print "zr32 a on the cores given (taskset), against zr32 a on one core and against flac -8 and wavpack -hh"
        print "(one core each; they use no more). Each figure is the other time over the many-core time: above 1, the"
        print "many-core run is faster. The archives are byte-identical to the one-core ones."
        for (s = 1; s <= nsets; s++) {
            set = sets[s]
            print ""
            printf "### %s\n", set
            print ""
            print "| level | one core s | all cores s | one core / all cores | flac -8 / all cores | wavpack -hh / all cores |"
            print "|---|---:|---:|---:|---:|---:|"
            for (i = 1; i <= nids; i++) {
                id = ids[i]
                if (id !~ /^zrmt_a_/) continue
                L = substr(id, 8); k = set SUBSEP id
                if (!(k in wall)) continue
                t = median(wall[k])
                k1 = set SUBSEP "zr_a_" L; kf = set SUBSEP "flac_8"; kw = set SUBSEP "wvhh"
                t1 = (k1 in wall) ? median(wall[k1]) : ""
                tf = (kf in wall) ? median(wall[kf]) : ""
                tw = (kw in wall) ? median(wall[kw]) : ""
                printf "| -c%s | %s | %.3f | %s | %s | %s |\n", L, num(t1, "%.3f"), t, \
                    num(t1 == "" || t <= 0 ? "" : t1 / t, "%.2f"), num(tf == "" || t <= 0 ? "" : tf / t, "%.2f"), \
                    num(tw == "" || t <= 0 ? "" : tw / t, "%.2f")
            }
        }
    }
    if (("long" in files) && ("long10" in files)) {
        print ""
        print "## Time against size: LONG.WAV ten times over"
        print ""
        print "time(long10) / (10 × time(long)): 1 is linear; the target for ZR is within 5 % (0.95 to 1.05)."
        print ""
        print "| tool | time long s | time long10 s | ratio |"
        print "|---|---:|---:|---:|"
        for (i = 1; i <= nids; i++) {
            id = ids[i]; k1 = "long" SUBSEP id; k10 = "long10" SUBSEP id
            if (!(k1 in wall) || !(k10 in wall)) continue
            t1 = median(wall[k1]); t10 = median(wall[k10])
            lin = (t1 > 0) ? t10 / (10 * t1) : ""
            printf "| %s | %.3f | %.3f | %s |\n", label[id], t1, t10, num(lin, "%.3f")
        }
    }
    if (nchecks) {
        print ""
        print "## Failures"
        print ""
        for (c = 1; c <= nchecks; c++) print "- " checks[c]
    }
    if (nnotes) {
        print ""
        print "## Notes"
        print ""
        for (c = 1; c <= nnotes; c++) print "- " notes[c]
    }
}
