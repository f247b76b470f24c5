# Daemons probed before a call sends them files: each must load this
# package at the session's version, see the inputs as the session sees
# them, and write into the output folders where the session sees what it
# writes.  mirai cannot send a task to a given daemon, so a daemon found
# unfit is kept out of the call by a task of its own that holds it until
# the call ends (hold_daemons()); and every task asks its daemon first,
# which refuses the file when unfit (a daemon that connected after the
# probe, or one without dispatcher to hold it), the file then being sent
# again.

# The probe, run by everywhere() on each daemon connected.  Daemons that
# do not answer within `grace` seconds (busy with other work) are not
# waited for: their tasks ask them.  Unfit daemons are named in one
# warning; the call fails in words when none is fit.  Returns the plan the
# tasks carry: list(verdict_of, light, holds).
probe_daemons <- function(job, input, output, grace) {
  light <- list(package = "veltrano.mirok",
                version = as.character(utils::packageVersion("veltrano.mirok")),
                token = paste0(Sys.getpid(), basename(tempfile("")), format(Sys.time(), "%OS6")),
                bad = character())
  full <- c(light, list(inputs = input, sizes = file.size(input),
                        folders = unique(dirname(output[!is.na(output)]))))
  verdict_of <- daemon_verdict
  # Shipped as it is: its enclosure must not be the package, which may not load there.
  environment(verdict_of) <- baseenv()
  # The verdict stays in the daemon's global environment for the tasks of
  # the call to read.
  probe <- quote(.veltrano.mirok.verdict <<- verdict_of(plan))
  checks <- mirai::everywhere(probe, .args = list(verdict_of = verdict_of, plan = full))
  verdicts <- lapply(answers(checks, grace), seen_from_here)
  unfit <- Filter(function(v) !is.null(v$problem), verdicts)
  problems <- stats::setNames(vapply(unfit, `[[`, "", "problem"),
                              vapply(unfit, `[[`, "", "daemon"))
  if (length(verdicts) > 0L && length(problems) == length(verdicts)) {
    abort("daemons", paste0(
      "no daemon can ", job$verb, " these files:\n", bullets(problems), "\n",
      "Daemons need veltrano.mirok ", light$version, " and the same paths as this session ",
      "(on other machines, a shared file system); mirai::daemons(0) runs the files in this ",
      "session"), daemons = problems)
  }
  light$bad <- problems
  plan <- list(verdict_of = verdict_of, light = light, holds = list())
  if (length(problems) > 0L) {
    warn("daemons", sprintf("%d of %d daemons get no files, as they cannot %s them:\n%s",
                            length(problems), length(verdicts), job$verb, bullets(problems)),
         daemons = problems)
    plan$holds <- hold_daemons(plan, length(verdicts))
  }
  plan
}

bullets <- function(problems) paste0("* ", names(problems), ": ", problems, collapse = "\n")

# The verdicts of the daemons that answered within `grace` seconds.
answers <- function(checks, grace) {
  deadline <- Sys.time() + grace
  while (any(vapply(checks, mirai::unresolved, NA)) && Sys.time() < deadline) Sys.sleep(0.02)
  values <- lapply(checks, function(check) if (mirai::unresolved(check)) NULL else check$data)
  Filter(function(v) is.list(v) && !mirai::is_error_value(v) && !is.null(v$token), values)
}

# A verdict with the marks its daemon wrote looked for here, and removed:
# a daemon whose marks this session does not see writes into folders of
# its own under the same names (another machine, another mount).
seen_from_here <- function(verdict) {
  seen <- file.exists(verdict$marks)
  unlink(verdict$marks[seen])
  if (is.null(verdict$problem) && !all(seen)) {
    verdict$problem <- sprintf(paste(
      "what it writes into %s does not reach this session (a folder of that name",
      "on its own machine or mount)"), dirname(verdict$marks[!seen][1L]))
  }
  verdict
}

# One task for each of `n` daemons: a fit daemon lets its task go at
# once, an unfit one holds it, and so takes no file, until the call ends
# and cancels it.  With dispatcher, the tasks go one to each idle daemon;
# without, tasks cannot be cancelled and none is sent.
hold_daemons <- function(plan, n) {
  now <- mirai::info()
  if (is.null(now) || is.na(now[["awaiting"]])) return(list())
  hold <- quote({
    verdict <- verdict_of(plan)
    if (is.null(verdict$problem)) {
      # Long enough for every hold to reach a daemon of its own.
      Sys.sleep(0.25)
      "free"
    } else {
      unlink(verdict$marks)
      repeat Sys.sleep(0.5)
    }
  })
  lapply(seq_len(n), function(i) {
    mirai::mirai(hold, .args = list(verdict_of = plan$verdict_of, plan = plan$light))
  })
}

# A file refused by a daemon that is unfit: a daemon not probed, which
# connected later, is named in a warning the first time, and, with
# dispatcher, a hold is sent for it.
refused <- function(plan, refusal) {
  plan$hold <- hold_daemons(plan, 1L)
  if (!refusal$daemon %in% c(names(plan$light$bad), plan$refusers)) {
    plan$refusers <- c(plan$refusers, refusal$daemon)
    problem <- stats::setNames(refusal$problem, refusal$daemon)
    warn("daemons", sprintf("A daemon that connected during the call gets no files:\n%s",
                            bullets(problem)), daemons = problem)
  }
  plan
}

# Runs on a daemon, in base R alone, for the probe and before each task:
# is this daemon fit to work for the call `plan`?  The probe's answer is
# kept in the daemon's global environment (probe_daemons()); a daemon
# without one, which connected later, asks itself before each file.  A
# daemon the session found unfit is named in `plan$bad`.  The verdict:
# list(token, daemon, problem (NULL when fit), marks: the files it wrote
# into the output folders for the session to look for).
daemon_verdict <- function(plan) {
  verdict <- get0(".veltrano.mirok.verdict", envir = globalenv(), inherits = FALSE)
  if (!identical(verdict$token, plan$token)) {
    verdict <- list(token = plan$token, problem = NULL, marks = character(),
                    daemon = sprintf("the daemon on %s, process %d", Sys.info()[["nodename"]],
                                     Sys.getpid()))
    failed <- tryCatch({
      loadNamespace(plan$package)
      NULL
    }, error = function(e) conditionMessage(e))
    if (!is.null(failed)) {
      verdict$problem <- sprintf("it cannot load %s (%s)", plan$package, failed)
    } else if (getNamespaceVersion(plan$package) != plan$version) {
      verdict$problem <- sprintf("it has %s %s, not %s as this session", plan$package,
                                 getNamespaceVersion(plan$package), plan$version)
    }
    sizes <- file.size(as.character(plan$inputs))
    unseen <- which(is.na(sizes) | sizes != plan$sizes)
    if (is.null(verdict$problem) && length(unseen) > 0L) {
      verdict$problem <- sprintf(
        "it does not see %d of the %d input files as this session does, %s among them",
        length(unseen), length(sizes), plan$inputs[unseen[1L]])
    }
    for (folder in if (is.null(verdict$problem)) plan$folders) {
      mark <- file.path(folder, sprintf(".veltrano.mirok-probe-%s-%s-%d", plan$token,
                                        Sys.info()[["nodename"]], Sys.getpid()))
      if (!isTRUE(suppressWarnings(file.create(mark)))) {
        verdict$problem <- sprintf("it cannot write into %s", folder)
        unlink(verdict$marks)
        verdict$marks <- character()
        break
      }
      verdict$marks <- c(verdict$marks, mark)
    }
  }
  if (is.null(verdict$problem) && verdict$daemon %in% names(plan$bad)) {
    verdict$problem <- plan$bad[[verdict$daemon]]
  }
  verdict
}
