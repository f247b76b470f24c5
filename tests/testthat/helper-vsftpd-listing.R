# vsftpd (Debian's package) serving a folder to anonymous users on
# 127.0.0.1, for the listing tests: vsftpd offers no MLSD, so a listing
# parses its LIST lines.  The server runs as the user who starts it and is
# stopped when the calling test ends.  Returns the URL of the folder.
start_vsftpd_listing <- function(root, env = parent.frame()) {
  port <- start_local_server("vsftpd", function(port, state) {
    config <- file.path(state, "vsftpd.conf")
    dir.create(file.path(state, "empty"))
    writeLines(c(
      "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", sprintf("listen_port=%d", port),
      "anonymous_enable=YES", sprintf("anon_root=%s", root), "no_anon_password=YES",
      "local_enable=NO", "write_enable=NO", "background=NO", "pasv_enable=YES",
      "pasv_address=127.0.0.1", sprintf("secure_chroot_dir=%s", file.path(state, "empty")),
      "xferlog_enable=NO", "seccomp_sandbox=NO", "run_as_launching_user=YES", "use_localtime=NO"),
      config)
    config
  }, function(config) config, env = env)
  sprintf("ftp://127.0.0.1:%d/", port)
}
